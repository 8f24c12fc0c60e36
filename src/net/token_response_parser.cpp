// Reading an identity-service answer into a TokenResponseData, and the
// server's "error" string as a status code.
#include <json/json.h>

#include <cstdint>
#include <limits>
#include <string_view>
#include <utility>

#include "tevlib.h"
#include "logging/legacy_logger.h"
#include "net/tev_lib_helper.h"
#include "net/token_response_data.h"

namespace {

constexpr const char* kComponent = "TEVLibHelper";

Logger& log() { return Logger::getInstance(); }

// A number without fraction or exponent that fits a signed 32-bit integer.
bool isInt32(const Json::Value& value) {
    // 3600 passes; 3600.5 is a real number and 3000000000 is too large, so parseJsonTree drops
    // both.
    if (value.type() != Json::intValue) return false;
    const Json::LargestInt n = value.asLargestInt();
    return n >= std::numeric_limits<std::int32_t>::min() && n <= std::numeric_limits<std::int32_t>::max();
}

// Gives the address of the member inside `record`, so the caller can write to it in place, or null
// for a name that is not listed. `expires_in` is left out because parseJsonTree takes it from an
// integer only: sent as the string "3600", it is ignored.
std::string* stringField(TokenResponseData& record, std::string_view name) {
    const std::pair<std::string_view, std::string TokenResponseData::*> fields[] = {
        {"userId", &TokenResponseData::userId},
        {"first_name", &TokenResponseData::first_name},
        {"last_name", &TokenResponseData::last_name},
        {"name", &TokenResponseData::name},
        {"email", &TokenResponseData::email},
        {"refresh_token", &TokenResponseData::refresh_token},
        {"access_token", &TokenResponseData::access_token},
        {"device_token", &TokenResponseData::device_token},
        {"countryCode", &TokenResponseData::countryCode},
        {"displayName", &TokenResponseData::displayName},
        {"mrktPermEmail", &TokenResponseData::mrktPermEmail},
        {"mrktPerm", &TokenResponseData::mrktPerm},
        {"account_type", &TokenResponseData::account_type},
        {"emailVerified", &TokenResponseData::emailVerified},
        {"token_type", &TokenResponseData::token_type},
        {"utcOffset", &TokenResponseData::utcOffset},
        {"phoneNumber", &TokenResponseData::phoneNumber},
    };
    for (const auto& [key, member] : fields)
        if (key == name) return &(record.*member);
    return nullptr;
}

}  // namespace

// `answer` comes by value so that its text can be moved into the record at the end. The early
// failure returns leave `record` and `serverError` untouched, so whatever the caller had in them
// stays.
int TEVLibHelper::parseJsonString(std::string answer, TokenResponseData& record, std::string& serverError) {
    if (answer.empty()) {
        log().logWarn(kComponent, "Input JSon string is empty while parsing JSon string!");
        return TEV_ERROR_FAILURE;
    }
    Json::Value root;
    Json::Reader reader;
    if (!reader.parse(answer, root)) {
        log().logWarn(kComponent, "JSon parsing error: %s", reader.getFormattedErrorMessages().c_str());
        return TEV_ERROR_FAILURE;
    }
    // Text such as [1] parses but is an array, and getMemberNames below must not be called on one.
    if (!root.isObject() || root.empty()) {
        log().logWarn(kComponent, "JSon object size is invalid/zero");
        return TEV_ERROR_FAILURE;
    }
    int result = USER_AUTH_SUCCESS;
    // An "error" member decides the result, but the other members are still kept.
    for (const std::string& name : root.getMemberNames()) {
        if (parseJsonTree(root[name], name, record, serverError)) continue;
        log().logWarn(kComponent, "Failed in parsing Json Tree");
        // parseJsonTree returns false only after putting a non-empty text into `serverError`, so
        // the code comes from the table: an answer with "error" as "bad_request" and "userId" as
        // "u1" gives 88 and still keeps u1.
        result = serverError.empty() ? TEV_ERROR_FAILURE : getErrorCodeFromErrorString(serverError);
    }
    // Reached for an error answer too, so its raw text is kept as well. The move has to follow the
    // parsing, which still reads `answer`.
    record.responseText = std::move(answer);
    return result;
}

bool TEVLibHelper::parseJsonTree(const Json::Value& value, const std::string& name, TokenResponseData& record,
                                 std::string& serverError) {
    // The value's type picks the branch, and a known name with an unexpected type is passed over
    // without an error: a number under "email" leaves that field unchanged.
    if (isInt32(value)) {
        if (name == "expires_in") record.expires_in = std::to_string(value.asInt());
    } else if (value.isString()) {
        if (name == "error") {
            // An empty "error" counts as no error and leaves `serverError` alone.
            if (value.asString().empty()) return true;
            serverError = value.asString();
            return false;
        }
        if (std::string* field = stringField(record, name)) *field = value.asString();
    } else if (value.isArray()) {
        // Accounts are appended, so a record used for a second answer keeps those of the first.
        if (name == "serviceAccounts")
            for (const Json::Value& element : value) createSAO(element, record);
    }
    return true;
}

bool TEVLibHelper::createSAO(const Json::Value& element, TokenResponseData& record) {
    if (!element.isObject()) return true;
    SAOData account;
    const std::pair<const char*, std::string SAOData::*> fields[] = {
        {"ident", &SAOData::ident},
        {"serviceCode", &SAOData::serviceCode},
        {"serviceStatus", &SAOData::serviceStatus},
        {"serviceLevel", &SAOData::serviceLevel},
    };
    // `find` takes the key as a begin and an end pointer and gives null for a missing one. Missing
    // or non-string members leave their text empty, and the account is added even when all four
    // are empty.
    for (const auto& [key, member] : fields)
        if (const Json::Value* v = element.find(key, key + std::char_traits<char>::length(key)); v && v->isString())
            account.*member = v->asString();
    record.serviceAccounts.push_back(std::move(account));
    return true;
}

std::int32_t TEVLibHelper::getErrorCodeFromErrorString(const std::string& serverError) {
    static const std::pair<std::string_view, std::int32_t> codes[] = {
        {"", USER_AUTH_SUCCESS},
        {"access_denied", TEV_ERROR_ACCESS_DENIED},
        {"invalid_request", TEV_ERROR_INVALID_REQUEST},
        {"invalid_client", TEV_ERROR_INVALID_CLIENT},
        {"invalid_grant", TEV_ERROR_INVALID_GRANT},
        {"unauthorized_client", TEV_ERROR_UNAUTHORIZED_CLIENT},
        {"unsupported_response_type", TEV_ERROR_UNSUPPORTED_RESPONSE_TYPE},
        {"invalid_scope", TEV_ERROR_INVALID_SCOPE},
        {"unsupported_grant_type", TEV_ERROR_UNSUPPORTED_GRANT_TYPE},
        // Codes without a status name reach the client as their numbers.
        {"bad_request", 88},
        {"invalid_credentials", 89},
        {"ride_KestaID_acct_terms", 122},
        {"ride_KestaID_acct_evs", 123},
        {"ride_KestaID_acct_actreq", 124},
        {"ride_KestaID_acct_disabled", 125},
        {"ride_KestaID_subs_actreq", 126},
        {"ride_KestaID_subs_no_sub", 127},
    };
    // The match is exact and case-sensitive: "invalid_grant" is found, while "Invalid_Grant" is
    // not and ends as TEV_ERROR_FAILURE, like any other unlisted text.
    for (const auto& [text, code] : codes)
        if (text == serverError) return code;
    return TEV_ERROR_FAILURE;
}
