// Reading the identity service's answers and naming its errors.
#include <json/json.h>

#include <memory>
#include <string_view>
#include <utility>

#include "core/application_config.h"
#include "core/json_text.h"
#include "core/text_conversion.h"
#include "core/vor_lib_factory.h"
#include "logging/vor_logger.h"
#include "net/identity_client_config.h"
#include "net/identity_connector.h"

namespace kesta::vor::internal {

namespace {

// The answer's root value; false when the text is not JSON.
bool ParseAnswer(const std::wstring& answer, Json::Value& root) {
    // Text that cannot be converted to UTF-8 counts as not being JSON, so callers have one failure
    // to handle.
    std::string text;
    if (!WideToUtf8(answer, text)) return false;
    return ParseJsonText(text, root);
}

// A missing or null member gives an empty string, and a number or boolean is turned into text. An
// array or object makes asString throw, so calls belong inside a try block. The root must be an
// object or null, because jsoncpp refuses a name lookup on other types; the callers check this
// first.
std::string MemberText(const Json::Value& root, const char* name) {
    const Json::Value& v = root[name];
    return v.isNull() ? std::string() : v.asString();
}

// Shared by both failure paths of the parsers, text that is not JSON and a member of the wrong
// type, so the caller sees kIdentityNotJson for either. The logger may be null, in which case the
// status is the only trace.
IdentityServiceStatus ParseFailed(const char* operation) {
    if (AbstractLogger* log = GetLogger("TEVConnector")) log->Error("", "%s : Parsing Failed", operation);
    return kIdentityNotJson;
}

}  // namespace

// Every member is optional: "{}" or a bare "null" parses successfully into empty strings and an
// expires_in of 0. Callers therefore have to test the fields they need, not just the status.
IdentityServiceStatus TEVConnector::ParseTEVFetchAccessTokenResponse(const std::wstring& answer,
                                                                     FetchAccessTokenResponse& response) {
    static constexpr char kOperation[] = "ParseTEVFetchAccessTokenResponse";
    if (answer.empty()) return kIdentityInputMissing;
    Json::Value root;
    if (!ParseAnswer(answer, root) || !(root.isObject() || root.isNull())) return ParseFailed(kOperation);
    // A member of the wrong type makes the answer unusable rather than ending
    // the caller with the JSON library's exception.
    try {
        // Filled locally and moved out only after the last member was read, so a failure halfway
        // leaves the caller's response unchanged.
        FetchAccessTokenResponse r;
        r.access_token = MemberText(root, "access_token");
        r.refresh_token = MemberText(root, "refresh_token");
        // A negative number or a quoted one such as "3600" throws here and fails the whole answer,
        // while an absent member keeps the default of 0.
        if (const Json::Value& v = root["expires_in"]; !v.isNull()) r.expires_in = v.asUInt64();
        r.jump = MemberText(root, "jump");
        r.error = MemberText(root, "error");
        r.redirect_uri = MemberText(root, "redirect_uri");
        r.userId = MemberText(root, "userId");
        r.email = MemberText(root, "email");
        r.last_name = MemberText(root, "last_name");
        r.first_name = MemberText(root, "first_name");
        r.account_type = MemberText(root, "account_type");
        r.countryCode = MemberText(root, "countryCode");
        r.displayName = MemberText(root, "displayName");
        response = std::move(r);
    } catch (const Json::Exception&) {
        return ParseFailed(kOperation);
    }
    return kIdentitySuccess;
}

// Success with an empty jumpToken means that the answer was readable but had no "jump" member. On
// a failure jumpToken keeps its earlier value.
IdentityServiceStatus TEVConnector::ParseTEVFetchContinueTokenResponse(const std::wstring& answer,
                                                                       std::string& jumpToken) {
    static constexpr char kOperation[] = "ParseTEVFetchContinueTokenResponse";
    if (answer.empty()) return kIdentityInputMissing;
    Json::Value root;
    if (!ParseAnswer(answer, root) || !(root.isObject() || root.isNull())) return ParseFailed(kOperation);
    try {
        jumpToken = MemberText(root, "jump");
    } catch (const Json::Exception&) {
        return ParseFailed(kOperation);
    }
    return kIdentitySuccess;
}

// Logs nothing, unlike the two parsers above. An "error" member that is an array or object also
// gives an empty string, so an empty result does not prove that the answer reported no error.
std::string ParseErrorResponse(const std::wstring& answer) {
    if (answer.empty()) return {};
    Json::Value root;
    if (!ParseAnswer(answer, root) || !(root.isObject() || root.isNull())) return {};
    try {
        return MemberText(root, "error");
    } catch (const Json::Exception&) {
        return {};
    }
}

// Compares the whole string, case included, with each entry in turn. No path returns
// kIdentitySuccess, so call it only once a request is known to have failed; even an empty string
// gives kIdentityCredentialsInvalid.
IdentityServiceStatus GetStatusFromErrorString(const std::string& error) {
    static const std::pair<std::string_view, IdentityServiceStatus> table[] = {
        {"invalid_credentials", 3},
        {"login_deny", 3},
        {"invalid_client", 19},
        {"invalid_scope", 23},
        {"unauthorized_client", 21},
        {"unsupported_grant_type", 24},
        {"invalid_grant", 20},
        {"access_denied", 3},
        {"access_denied_non_t1", 37},
        {"unsupported_response_type", 22},
        {"ride_KestaID_acct_password_update", 3},
        {"ride_KestaID_acct_dob_age", 36},
        {"ride_KestaID_subs_no_sub", 33},
        {"ride_KestaID_acct_migrate", 35},
        {"ride_KestaID_subs_actreq", 32},
        {"ride_KestaID_acct_actreq", 30},
        {"ride_KestaID_acct_disabled", 31},
        {"ride_KestaID_acct_evs", 29},
        {"ride_KestaID_acct_terms", 28},
        {"bad_request", 26},
        {"invalid_request", 25},
    };
    for (const auto& [text, status] : table)
        if (text == error) return status;
    // The search is pinned to position 0, so only a leading "ride_" counts: "ride_other" gives 38,
    // while "my_ride_other" gives 3.
    return error.rfind("ride_", 0) == 0 ? kIdentityUnknownRideError : kIdentityCredentialsInvalid;
}

// Renumbers the request layer's result into the identity statuses, for example 2 to
// kIdentityBadUrl and 7 to kIdentityCancelled. Results 3 and 4 both become 7, and a value outside
// the list becomes kIdentityNotFound, so a new request status needs its own case here.
IdentityServiceStatus MapHttpRequestStatus(HttpRequestStatus status) {
    switch (static_cast<std::uint32_t>(status)) {
        case 0: return 0;
        case 1: return 1;
        case 2: return 6;
        case 3: case 4: return 7;
        case 5: return 5;
        case 6: return 8;
        case 7: return 4;
        case 8: return 9;
        case 9: return 11;
        default: return kIdentityNotFound;
    }
}

std::pair<std::wstring, std::wstring> MakeClientIdHeader(const std::string& clientId) {
    std::wstring value;
    Utf8ToWide(clientId, value);
    return {L"X-TEV-ClientId", std::move(value)};
}

namespace {

// A JSON string literal, quotes included, as jsoncpp writes it: an ordinary URL
// comes out as itself between quotes, a quote or backslash in it escaped.
std::string jsonStringLiteral(const std::string& text) {
    Json::StreamWriterBuilder builder;
    builder["indentation"] = "";
    builder["emitUTF8"] = true;
    return Json::writeString(builder, Json::Value(text));
}

}  // namespace

// The two %s places have no quotes around them in the template because the inserted literals bring
// their own.
std::string FormatJumpUrlWorkflow(const std::string& entryUrl, const std::string& interceptUrl) {
    // The dialog reads this exact layout, so the members stay a fixed template.
    static constexpr char kTemplate[] =
        "{ \"chainedWorkflow\" : false, \"entryUrl\" : %s, \"id\" : \"jump_url_handling_required\", "
        "\"initialContent\" : \"Loading...\", \"initialDimensions\" :  { \"height\" : 600, \"width\" : 800 }, "
        "\"instanceId\" : \"f99ef27f-cd38-1764-2a7f-97da112d3971\", \"interceptUrl\" : %s, "
        "\"maxDimensions\" :  { \t\"height\" : 600, \t\"width\" : 800 }, "
        "\"minDimensions\" :  { \t\"height\" : 600, \t\"width\" : 800 }, \"retryOnAbort\" : false ,"
        "\"type\" : \"EMBEDDED_BROWSER_WORKFLOW\", \"version\" : \"1\" } ";
    // Pins the layout's length, so an edit that adds or drops even one space stops the build until
    // the number is changed with it.
    static_assert(sizeof(kTemplate) - 1 == 442);
    const std::string entry = jsonStringLiteral(entryUrl);
    std::string text(kTemplate);
    const std::size_t first = text.find("%s");
    text.replace(first, 2, entry);
    // The search starts behind the inserted entry URL, since that URL may itself contain "%s";
    // searching from the beginning would then put the intercept URL inside it.
    text.replace(text.find("%s", first + entry.size()), 2, jsonStringLiteral(interceptUrl));
    return text;
}

// An empty entry URL is refused before workflow is touched. An empty intercept URL is replaced by
// kInstallerRedirectUri, so the dialog description has a URL in that place.
IdentityServiceStatus TEVConnector::BuildJumpUrlWorkflow(const std::string& entryUrl, const std::string& interceptUrl,
                                                         std::string& workflow) {
    if (entryUrl.empty()) return kIdentityBadUrl;
    workflow = FormatJumpUrlWorkflow(entryUrl, interceptUrl.empty() ? kInstallerRedirectUri : interceptUrl);
    return kIdentitySuccess;
}

const IdentityClientConfig* TEVConnector::GetClientConfig() { return config_.get(); }

}  // namespace kesta::vor::internal
