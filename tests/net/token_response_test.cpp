#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "api/request_data.h"
#include "logging/legacy_logger.h"
#include "net/https_test_support.h"
#include "net/tev_lib_helper.h"
#include "net/token_response_data.h"
#include "support/log_reader.h"
#include "tevlib.h"

namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Holds one record for tests that parse a single answer. The table tests use a fresh record for
// each case, so that a value left by one answer cannot pass for the result of the next.
class TokenResponse : public ::testing::Test {
protected:
    void SetUp() override { Logger::getInstance().initialize(); }
    int parse(const std::string& answer) { return helper_.parseJsonString(answer, record_, error_); }

    TEVLibHelper helper_;
    TokenResponseData record_;
    std::string error_;
};

TEST_F(TokenResponse, EveryKnownStringMemberFillsItsField) {
    const std::string answer =
        R"({"userId":"u1","first_name":"Ann","last_name":"Lee","name":"Ann Lee","email":"a@x.test",)"
        R"("refresh_token":"rt","access_token":"at","device_token":"dt","countryCode":"DE",)"
        R"("displayName":"Ann","mrktPermEmail":"y","mrktPerm":"n","account_type":"personal",)"
        R"("expires_in":599,"emailVerified":"true","token_type":"Bearer","utcOffset":"+01:00",)"
        R"("phoneNumber":"+49 1","unknown":"ignored"})";
    EXPECT_EQ(parse(answer), USER_AUTH_SUCCESS);
    const TokenResponseData& r = record_;
    const std::string got[] = {r.userId,        r.first_name,   r.last_name,   r.name,        r.email,
                               r.refresh_token, r.access_token, r.device_token, r.countryCode, r.displayName,
                               r.mrktPermEmail, r.mrktPerm,     r.account_type, r.expires_in,  r.emailVerified,
                               r.token_type,    r.utcOffset,    r.phoneNumber};
    // Must list its values in the same order as the array above, since they are compared by
    // position. The number 599 arrives as a JSON integer and is stored as the text "599".
    const std::string want[] = {"u1", "Ann", "Lee",  "Ann Lee", "a@x.test", "rt",     "at",     "dt",     "DE",
                                "Ann", "y",  "n",    "personal", "599",     "true",   "Bearer", "+01:00", "+49 1"};
    for (std::size_t i = 0; i < std::size(want); ++i) EXPECT_EQ(got[i], want[i]) << "field " << i + 1;
    EXPECT_EQ(r.responseText, answer);
    EXPECT_EQ(error_, "");
}

TEST_F(TokenResponse, MembersOfAnotherTypeAreIgnored) {
    struct Case {
        const char* answer;
        // A pointer to member lets one loop check a different field in each case.
        std::string TokenResponseData::*field;
        const char* stored;
    };
    // expires_in is taken only from a JSON integer that fits a signed 32-bit int: -5 is stored,
    // while 2147483648, one above the maximum, is not. 5e2 is dropped although it equals 500,
    // because the exponent makes it a floating-point number. emailVerified works the other way
    // round: the string "true" is stored and the boolean true is not.
    const Case cases[] = {
        {R"({"expires_in":599})", &TokenResponseData::expires_in, "599"},
        {R"({"expires_in":-5})", &TokenResponseData::expires_in, "-5"},
        {R"({"expires_in":"599"})", &TokenResponseData::expires_in, ""},
        {R"({"expires_in":599.5})", &TokenResponseData::expires_in, ""},
        {R"({"expires_in":5e2})", &TokenResponseData::expires_in, ""},
        {R"({"expires_in":2147483648})", &TokenResponseData::expires_in, ""},
        {R"({"expires_in":18446744073709551615})", &TokenResponseData::expires_in, ""},
        {R"({"emailVerified":true})", &TokenResponseData::emailVerified, ""},
        {R"({"emailVerified":"true"})", &TokenResponseData::emailVerified, "true"},
        {R"({"userId":12})", &TokenResponseData::userId, ""},
        {R"({"userId":{"id":"x"}})", &TokenResponseData::userId, ""},
        {R"({"userId":null})", &TokenResponseData::userId, ""},
    };
    for (const Case& c : cases) {
        TokenResponseData record;
        std::string error;
        // A member of the wrong type does not fail the parse; its field just stays empty.
        EXPECT_EQ(helper_.parseJsonString(c.answer, record, error), USER_AUTH_SUCCESS) << c.answer;
        EXPECT_EQ(record.*c.field, c.stored) << c.answer;
        EXPECT_EQ(record.responseText, c.answer);
    }
}

TEST_F(TokenResponse, AServerErrorDecidesTheResultButTheOtherMembersAreKept) {
    struct Case {
        const char* answer;
        int status;
        const char* error;
        const char* userId;
    };
    // An empty error, or one that is not a string, counts as no error. An unknown error text gives
    // TEV_ERROR_FAILURE but is still handed back unchanged, so the caller can see what the server
    // said.
    const Case cases[] = {
        {R"({"error":"access_denied","userId":"u"})", TEV_ERROR_ACCESS_DENIED, "access_denied", "u"},
        {R"({"error":"","userId":"u"})", USER_AUTH_SUCCESS, "", "u"},
        {R"({"error":"something_new","userId":"u"})", TEV_ERROR_FAILURE, "something_new", "u"},
        {R"({"error":"ride_KestaID_acct_disabled","access_token":"at"})", 125, "ride_KestaID_acct_disabled", ""},
        {R"({"error":7,"userId":"u"})", USER_AUTH_SUCCESS, "", "u"},
    };
    for (const Case& c : cases) {
        TokenResponseData record;
        std::string error;
        testsupport::LogCursor log;
        EXPECT_EQ(helper_.parseJsonString(c.answer, record, error), c.status) << c.answer;
        EXPECT_EQ(error, c.error) << c.answer;
        EXPECT_EQ(record.userId, c.userId) << c.answer;
        EXPECT_EQ(record.responseText, c.answer);
        // The first character tells whether an error text is expected: the warning is logged
        // exactly for the non-empty ones.
        if (*c.error) EXPECT_THAT(log.newMessages("WARN"), ElementsAre("Failed in parsing Json Tree"));
        else EXPECT_THAT(log.newMessages("WARN"), IsEmpty());
    }
    TokenResponseData record;
    std::string error;
    // Here the error comes after the other member, while the table has it first; the position
    // makes no difference to what is kept.
    EXPECT_EQ(helper_.parseJsonString(R"({"access_token":"at","error":"invalid_grant"})", record, error),
              TEV_ERROR_INVALID_GRANT);
    EXPECT_EQ(record.access_token, "at");
}

TEST_F(TokenResponse, TextsThatAreNoNonEmptyObjectGiveFailureAndLeaveTheRecordEmpty) {
    struct Case {
        const char* answer;
        const char* warning;
    };
    // Empty text has a warning of its own. Valid JSON that is not an object gets the same warning
    // as an empty object, even an array with elements in it.
    const Case cases[] = {
        {"", "Input JSon string is empty while parsing JSon string!"},
        {"[]", "JSon object size is invalid/zero"},
        {"{}", "JSon object size is invalid/zero"},
        {"null", "JSon object size is invalid/zero"},
        {R"(["userId","u"])", "JSon object size is invalid/zero"},
        {"\"text\"", "JSon object size is invalid/zero"},
    };
    for (const Case& c : cases) {
        TokenResponseData record;
        // The preset text shows that these failures do not touch the error string, so a caller has
        // to go by the returned status and not by an empty error.
        std::string error = "kept";
        testsupport::LogCursor log;
        EXPECT_EQ(helper_.parseJsonString(c.answer, record, error), TEV_ERROR_FAILURE) << c.answer;
        EXPECT_THAT(log.newMessages("WARN"), ElementsAre(c.warning)) << c.answer;
        EXPECT_EQ(record.responseText, "");
        EXPECT_EQ(error, "kept");
    }
    testsupport::LogCursor log;
    EXPECT_EQ(parse("{\"userId\":"), TEV_ERROR_FAILURE);
    const auto warnings = log.newMessages("WARN");
    ASSERT_EQ(warnings.size(), 1u);
    // Only the start of the message is compared. Searching backwards from position 0 returns 0
    // exactly when the text begins with the prefix.
    EXPECT_EQ(warnings[0].rfind("JSon parsing error: ", 0), 0u) << warnings[0];
    EXPECT_EQ(record_.responseText, "");
}

TEST_F(TokenResponse, ServiceAccountsAreReadFromObjectsInOrder) {
    ASSERT_EQ(parse(R"({"serviceAccounts":[{"serviceCode":"SC1"},42,{},)"
                    R"({"ident":"i","serviceCode":"c","serviceStatus":"s","serviceLevel":"l","x":"y"},)"
                    R"({"ident":5,"serviceLevel":"L"}]})"),
              USER_AUTH_SUCCESS);
    // Five elements give four accounts: 42 is not an object and is skipped, while {} still adds an
    // account with empty texts. Indexes after the skipped element therefore move down by one.
    ASSERT_EQ(record_.serviceAccounts.size(), 4u);
    auto texts = [](const SAOData& a) {
        return std::vector<std::string>{a.ident, a.serviceCode, a.serviceStatus, a.serviceLevel};
    };
    EXPECT_THAT(texts(record_.serviceAccounts[0]), ElementsAre("", "SC1", "", ""));
    EXPECT_THAT(texts(record_.serviceAccounts[1]), ElementsAre("", "", "", ""));
    EXPECT_THAT(texts(record_.serviceAccounts[2]), ElementsAre("i", "c", "s", "l"));
    EXPECT_THAT(texts(record_.serviceAccounts[3]), ElementsAre("", "", "", "L"));

    TokenResponseData other;
    std::string error;
    // An object in place of the array gives no accounts, and an array under another name is not
    // taken for the list.
    EXPECT_EQ(helper_.parseJsonString(R"({"serviceAccounts":{"ident":"i"},"otherList":[{"ident":"i"}]})", other,
                                      error),
              USER_AUTH_SUCCESS);
    EXPECT_THAT(other.serviceAccounts, IsEmpty());
}

TEST_F(TokenResponse, ServerErrorStringsMapToTheirCodes) {
    // The codes are written as plain numbers, so renumbering a constant fails here. The match is
    // exact: other letter case, a trailing space or an unlisted ending falls back to 1, and only
    // the empty text gives 0.
    const std::pair<const char*, int> cases[] = {
        {"", 0},
        {"access_denied", 80},
        {"invalid_request", 81},
        {"invalid_client", 82},
        {"invalid_grant", 83},
        {"unauthorized_client", 84},
        {"unsupported_response_type", 85},
        {"invalid_scope", 86},
        {"unsupported_grant_type", 87},
        {"bad_request", 88},
        {"invalid_credentials", 89},
        {"ride_KestaID_acct_terms", 122},
        {"ride_KestaID_acct_evs", 123},
        {"ride_KestaID_acct_actreq", 124},
        {"ride_KestaID_acct_disabled", 125},
        {"ride_KestaID_subs_actreq", 126},
        {"ride_KestaID_subs_no_sub", 127},
        {"Access_Denied", 1},
        {"access_denied ", 1},
        {"ride_KestaID_acct_locked", 1},
    };
    for (const auto& [text, code] : cases) EXPECT_EQ(helper_.getErrorCodeFromErrorString(text), code) << text;
}

// The legacy device-token grant joins its values as given, the state and the
// locale only when the request has them.
class DeviceTokenGrant : public nettest::TransportTest {};

TEST_F(DeviceTokenGrant, TheBodyCarriesTheStateAndLocaleWhenGiven) {
    RequestData request;
    request.clientID = "client-1";
    request.clientSecret = "secret-1";
    request.deviceToken = "h.p.s";
    request.deviceId = "device-1";
    request.endpoint = std::string("https://") + testsupport::kStandInHost;
    request.scope = "openid";
    request.state = "st-1";
    request.locale = "fr_FR";
    // One scripted answer for each of the two fetches below, used in order.
    standIn().script({testsupport::answer(200, R"({"access_token":"at"})"), testsupport::answer(200, "{}")});
    std::string answer;
    EXPECT_EQ(TEVLibHelper().fetchAccessTokenForDeviceToken(request, answer), USER_AUTH_SUCCESS);
    EXPECT_EQ(answer, R"({"access_token":"at"})");
    // Without a state and a locale, their parameters must be missing from the body altogether, not
    // sent with empty values.
    request.state.clear();
    request.locale.clear();
    // The answer to this fetch is "{}", which parseJsonString would reject; the fetch still
    // reports success, so its status does not promise a token in the answer.
    EXPECT_EQ(TEVLibHelper().fetchAccessTokenForDeviceToken(request, answer), USER_AUTH_SUCCESS);
    const auto sent = standIn().received();
    ASSERT_EQ(sent.size(), 2u);
    // The bodies are compared as whole texts, so the order of the parameters counts too.
    const std::string base =
        "grant_type=device&device_id=device-1&device_token=h.p.s&client_id=client-1&client_secret=secret-1"
        "&scope=openid";
    EXPECT_EQ(sent[0].body, base + "&state=st-1&locale=fr_FR");
    EXPECT_EQ(sent[1].body, base);
    EXPECT_EQ(sent[0].target, "/tev/token/v1");
}

}  // namespace
