/*
 * Checks the parts of the identity connector that work on text alone: reading token,
 * continue-token and error answers, turning error strings and request statuses into numeric codes,
 * and filling in the jump workflow. Where a connector is needed it is built with a null
 * configuration, which parsing and workflow building do without, while the last test shows that
 * the request methods refuse it. The parsers return a status and write their result through a
 * reference, so both are checked, after failures as well as after successes.
 */
#include <gtest/gtest.h>
#include <json/json.h>

#include <memory>
#include <string>

#include "net/identity_client_config.h"
#include "net/identity_connector.h"

namespace {

using namespace kesta::vor::internal;

// The full answer gives every member a different value, so one read into the wrong field shows up
// as a mismatch.
TEST(IdentityAnswers, TokenAnswersAreReadMemberByMember) {
    TEVConnector connector(nullptr);
    FetchAccessTokenResponse r;
    // An error member does not make the parse fail: it is copied like the others and the status is
    // still success, so a caller has to look at r.error itself.
    ASSERT_EQ(connector.ParseTEVFetchAccessTokenResponse(
                  L"{\"access_token\":\"at\",\"refresh_token\":\"rt\",\"expires_in\":3600,\"jump\":\"j\","
                  L"\"error\":\"e\",\"redirect_uri\":\"r\",\"userId\":\"u\",\"email\":\"m\",\"last_name\":\"l\","
                  L"\"first_name\":\"f\",\"account_type\":\"a\",\"countryCode\":\"c\",\"displayName\":\"d\u00e9\"}",
                  r),
              kIdentitySuccess);
    EXPECT_EQ(r.access_token, "at");
    EXPECT_EQ(r.refresh_token, "rt");
    EXPECT_EQ(r.expires_in, 3600u);
    EXPECT_EQ(r.jump, "j");
    EXPECT_EQ(r.error, "e");
    EXPECT_EQ(r.redirect_uri, "r");
    EXPECT_EQ(r.userId, "u");
    EXPECT_EQ(r.email, "m");
    EXPECT_EQ(r.last_name, "l");
    EXPECT_EQ(r.first_name, "f");
    EXPECT_EQ(r.account_type, "a");
    EXPECT_EQ(r.countryCode, "c");
    // The wide answer becomes UTF-8: the single character U+00E9 ends up as the two bytes C3 A9.
    EXPECT_EQ(r.displayName, "d\xC3\xA9");

    FetchAccessTokenResponse sparse;
    // Missing members are no error, and unknown ones such as ok are ignored.
    ASSERT_EQ(connector.ParseTEVFetchAccessTokenResponse(L"{\"userId\":7,\"ok\":true}", sparse), kIdentitySuccess);
    EXPECT_EQ(sparse.userId, "7");  // the library's own conversion of a number to text
    EXPECT_EQ(sparse.access_token, "");
    EXPECT_EQ(sparse.expires_in, 0u);
}

TEST(IdentityAnswers, UnusableAnswersAreReportedNotThrown) {
    TEVConnector connector(nullptr);
    struct Case {
        const wchar_t* answer;
        IdentityServiceStatus status;
    };
    // Only an answer without text counts as missing input. The rest fail in one of two ways: the
    // text is no JSON object, which includes the valid array [1,2], or a member has the wrong
    // kind, such as -5 for the unsigned expires_in.
    const Case cases[] = {
        {L"", kIdentityInputMissing},
        {L"not json", kIdentityNotJson},
        {L"{\"access_token\":", kIdentityNotJson},
        {L"[1,2]", kIdentityNotJson},
        {L"{\"expires_in\":-5}", kIdentityNotJson},
        {L"{\"expires_in\":\"soon\"}", kIdentityNotJson},
        {L"{\"access_token\":{\"a\":1}}", kIdentityNotJson},
        {L"{\"jump\":[\"x\"]}", kIdentityNotJson},
    };
    for (const Case& c : cases) {
        FetchAccessTokenResponse r;
        r.userId = "kept";
        EXPECT_EQ(connector.ParseTEVFetchAccessTokenResponse(c.answer, r), c.status);
        EXPECT_EQ(r.userId, "kept");  // a failed parse leaves the record alone
    }
    std::string jump = "kept";
    EXPECT_EQ(connector.ParseTEVFetchContinueTokenResponse(L"{\"jump\":\"https://j\"}", jump), kIdentitySuccess);
    EXPECT_EQ(jump, "https://j");
    EXPECT_EQ(connector.ParseTEVFetchContinueTokenResponse(L"{}", jump), kIdentitySuccess);
    EXPECT_EQ(jump, "");
    EXPECT_EQ(connector.ParseTEVFetchContinueTokenResponse(L"", jump), kIdentityInputMissing);
    EXPECT_EQ(connector.ParseTEVFetchContinueTokenResponse(L"<html>", jump), kIdentityNotJson);
    EXPECT_EQ(connector.ParseTEVFetchContinueTokenResponse(L"{\"jump\":{}}", jump), kIdentityNotJson);

    // There is no status to return here, so a wrong kind of error member, text that is not JSON
    // and no text at all give the same empty result.
    EXPECT_EQ(ParseErrorResponse(L"{\"error\":\"invalid_grant\"}"), "invalid_grant");
    EXPECT_EQ(ParseErrorResponse(L"{\"error\":[1]}"), "");
    EXPECT_EQ(ParseErrorResponse(L"oops"), "");
    EXPECT_EQ(ParseErrorResponse(L""), "");
}

TEST(IdentityAnswers, ErrorStringsAndRequestStatusesMapToTheirCodes) {
    // Names are matched exactly, and case counts: invalid_grant is 20, but Invalid_Grant falls to
    // the general 3. An unknown name that starts with ride_ gives 38, even the bare prefix; other
    // unknown text and empty text give 3.
    const std::pair<const char*, IdentityServiceStatus> errors[] = {
        {"invalid_credentials", 3}, {"login_deny", 3}, {"invalid_client", 19}, {"invalid_scope", 23},
        {"unauthorized_client", 21}, {"unsupported_grant_type", 24}, {"invalid_grant", 20},
        {"access_denied", 3}, {"access_denied_non_t1", 37}, {"unsupported_response_type", 22},
        {"ride_KestaID_acct_password_update", 3}, {"ride_KestaID_acct_dob_age", 36},
        {"ride_KestaID_subs_no_sub", 33}, {"ride_KestaID_acct_migrate", 35}, {"ride_KestaID_subs_actreq", 32},
        {"ride_KestaID_acct_actreq", 30}, {"ride_KestaID_acct_disabled", 31}, {"ride_KestaID_acct_evs", 29},
        {"ride_KestaID_acct_terms", 28}, {"bad_request", 26}, {"invalid_request", 25},
        {"ride_something_new", 38}, {"ride_", 38}, {"something_new", 3}, {"", 3}, {"Invalid_Grant", 3},
    };
    for (const auto& [text, status] : errors) EXPECT_EQ(GetStatusFromErrorString(text), status) << text;

    // Several request statuses share a code: 3 and 4 both give 7, and 12 to 15 give 39.
    const std::pair<std::uint32_t, IdentityServiceStatus> statuses[] = {
        {0, 0}, {1, 1}, {2, 6}, {3, 7}, {4, 7}, {5, 5}, {6, 8}, {7, 4}, {8, 9}, {9, 11}, {12, 39}, {13, 39},
        {14, 39}, {15, 39},
    };
    for (const auto& [status, mapped] : statuses)
        EXPECT_EQ(MapHttpRequestStatus(static_cast<HttpRequestStatus>(status)), mapped) << status;
}

TEST(IdentityAnswers, TheJumpWorkflowIsTheFixedTemplateFilledIn) {
    TEVConnector connector(nullptr);
    std::string workflow = "kept";
    // An empty entry URL is refused before the output is written, so the old text survives.
    EXPECT_EQ(connector.BuildJumpUrlWorkflow("", "https://i", workflow), kIdentityBadUrl);
    EXPECT_EQ(workflow, "kept");

    // The whole text is compared, spaces and tabs included, so any change to the template's layout
    // fails here. The %22 in the URL must come through neither decoded nor encoded again.
    ASSERT_EQ(connector.BuildJumpUrlWorkflow("https://e/x?a=b&c=%22d%22", "https://i", workflow), kIdentitySuccess);
    EXPECT_EQ(workflow,
              "{ \"chainedWorkflow\" : false, \"entryUrl\" : \"https://e/x?a=b&c=%22d%22\", "
              "\"id\" : \"jump_url_handling_required\", \"initialContent\" : \"Loading...\", "
              "\"initialDimensions\" :  { \"height\" : 600, \"width\" : 800 }, "
              "\"instanceId\" : \"f99ef27f-cd38-1764-2a7f-97da112d3971\", \"interceptUrl\" : \"https://i\", "
              "\"maxDimensions\" :  { \t\"height\" : 600, \t\"width\" : 800 }, "
              "\"minDimensions\" :  { \t\"height\" : 600, \t\"width\" : 800 }, \"retryOnAbort\" : false ,"
              "\"type\" : \"EMBEDDED_BROWSER_WORKFLOW\", \"version\" : \"1\" } ");
    // The intercept URL, unlike the entry URL, may be empty: a fixed default takes its place.
    ASSERT_EQ(connector.BuildJumpUrlWorkflow("https://e", "", workflow), kIdentitySuccess);
    EXPECT_NE(workflow.find("\"interceptUrl\" : \"https://installer.kesta.com/identity/complete\""),
              std::string::npos);
    // A long URL must not be cut off. The fixed text takes 446 - 4 = 442 characters and the
    // intercept URL one, so 5000 characters of entry URL give 5443.
    const std::string longUrl(5000, 'u');
    ASSERT_EQ(connector.BuildJumpUrlWorkflow(longUrl, "i", workflow), kIdentitySuccess);
    EXPECT_EQ(workflow.size(), 446u - 4u + longUrl.size() + 1u);
}

// URLs holding JSON's special characters still give text that parses back to them.
TEST(IdentityAnswers, TheJumpWorkflowEscapesWhatJsonRequires) {
    TEVConnector connector(nullptr);
    // The backslash before the t is the trap: copied without escaping it would still parse, but as
    // a tab, and the value read back would differ.
    const std::string entry = "https://e/x?a=\"b\"&p=C:\\t\u00e9\x01";
    const std::string intercept = "https://i/\"q\"\\";
    std::string workflow;
    ASSERT_EQ(connector.BuildJumpUrlWorkflow(entry, intercept, workflow), kIdentitySuccess);
    Json::Value parsed;
    std::string errors;
    const std::unique_ptr<Json::CharReader> reader(Json::CharReaderBuilder().newCharReader());
    ASSERT_TRUE(reader->parse(workflow.data(), workflow.data() + workflow.size(), &parsed, &errors)) << workflow;
    EXPECT_EQ(parsed["entryUrl"].asString(), entry);
    EXPECT_EQ(parsed["interceptUrl"].asString(), intercept);
    EXPECT_EQ(parsed["id"].asString(), "jump_url_handling_required");
    EXPECT_NE(workflow.find("C:\\\\t\u00e9\\u0001"), std::string::npos) << workflow;
}

TEST(IdentityAnswers, AConnectorWithoutConfigurationSendsNothing) {
    TEVConnector connector(nullptr);
    std::wstring answer;
    EXPECT_EQ(connector.FetchAccessTokenFromDeviceToken("dt", "id", answer), kIdentityInputMissing);
    EXPECT_EQ(connector.FetchProfile("at", answer), kIdentityInputMissing);
    EXPECT_EQ(connector.RevokeDeviceToken("dt"), kIdentityInputMissing);
    EXPECT_EQ(connector.FetchContinueToken("at", "c", "", "", "", answer), kIdentityInputMissing);
    EXPECT_EQ(connector.GetClientConfig(), nullptr);
    std::string token;
    // The cache lookup answers not found instead, so its status does not tell a missing
    // configuration from an empty cache.
    EXPECT_EQ(connector.GetCachedAccessToken("dt", token), kIdentityNotFound);
}

}  // namespace
