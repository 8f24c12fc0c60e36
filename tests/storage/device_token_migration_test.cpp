#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "api/async_test_support.h"
#include "api/request_data.h"
#include "api/shared_object_registry.h"
#include "api/tev_lib_data.h"
#include "net/tev_lib_helper.h"
#include "storage/device_token_migration.h"
#include "storage/voru_test_support.h"
#include "support/https_stand_in.h"
#include "support/scoped_env.h"

namespace {

using asynctest::StoreState;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;

namespace migration = devicetokenmigration;

constexpr TEVRef kRef = 0x7e57;
constexpr const char* kProductionSecret = "0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d";
constexpr const char* kOtherSecret = "f9e8d7c6-b5a4-4938-a7b6-c5d4e3f2a1b0";
constexpr const char* kNoPrincipal =
    "Failed to fetch principal from secure strore in ExchangeDevTokenAndGenerateProfileXML";
constexpr const char* kGenerating =
    "Generating user profile by exchanging device token in ExchangeDevTokenAndGenerateProfileXML";
constexpr const char* kNoSecret =
    "Client secret setting missing or malformed, nothing sent in ExchangeDevTokenAndGenerateProfileXML";

// Gives each test a registered session and two valid secrets, but no principal: a test that needs
// one calls storePrincipal itself.
class Migration : public vorutest::VoruFixture {
protected:
    void SetUp() override {
        VoruFixture::SetUp();
        session_->setText(SessionText::endpoint, "https://ids.test.invalid");
        session_->setText(SessionText::locale, "de_DE");
        session_->setText(SessionText::userAgent, "agent/1");
        // The marker value lets a test see whether the exchange overwrote the session's own
        // tokens.
        for (SessionText f : {SessionText::deviceToken, SessionText::refreshToken, SessionText::userAccountGuid})
            session_->setText(f, "old");
        // The registry is keyed by text, so the numeric handle is converted once and the key is
        // kept for the removal in TearDown.
        refToSharedObjectKey(kRef, key_);
        SharedObjectRegistry::getInstance().addOrReplace(key_, session_);
        env_.set("TEVLIB_MIGRATION_CLIENT_SECRET_PRODUCTION", kProductionSecret);
        env_.set("TEVLIB_MIGRATION_CLIENT_SECRET_OTHER", kOtherSecret);
    }
    // The registry is a singleton, so an entry left behind would be visible to later tests in the
    // same process.
    void TearDown() override { SharedObjectRegistry::getInstance().remove(key_); }

    testsupport::LogCursor log() const { return testsupport::LogCursor(processTemp_ / "Zolan.log"); }
    // Leaves a principal without a profile, so a profile found afterwards can only come from the
    // code under test.
    void storePrincipal() {
        ASSERT_TRUE(asynctest::prepareStore(StoreState::principal, token_, "device-1"));
        ASSERT_EQ(deleteProfileInfoFromSecureStore(getSecureStoreMutex()), 0);
    }
    // A failed read of whatever status counts as no profile, which lets the tests compare with
    // std::nullopt.
    std::optional<std::string> storedProfile() const {
        std::string profile;
        if (getProfileInfoFromSecureStore(getSecureStoreMutex(), profile) != 0) return std::nullopt;
        return profile;
    }

    TEVLibHelper helper_;
    std::shared_ptr<TEVLibData> session_ = std::make_shared<TEVLibData>();
    std::wstring key_;
    testsupport::ScopedEnv env_;
    const std::string token_ = asynctest::deviceToken("user-1");
};

TEST_F(Migration, WithoutAPrincipalOrAHandleNothingIsSent) {
    struct Case {
        const char* name;
        bool principal;
        TEVRef ref;
    };
    // A zero handle gives the same status and warning as a missing principal, although that row
    // does store a principal.
    const Case cases[] = {{"no principal", false, kRef}, {"zero handle", true, 0}};
    for (const Case& c : cases) {
        // Keeps a principal stored for one row out of the next.
        asynctest::clearStore();
        if (c.principal) storePrincipal();
        auto lines = log();
        std::string profile = "untouched";
        EXPECT_EQ(helper_.ExchangeDevTokenAndGenerateProfileXML(profile, c.ref), TEV_ERROR_DEVICE_TOKEN_NOT_PRESENT)
            << c.name;
        EXPECT_EQ(profile, "untouched") << c.name;
        EXPECT_THAT(lines.newMessages("WARN"), ElementsAre(kNoPrincipal)) << c.name;
    }
}

TEST_F(Migration, AHandleWithoutASessionStopsBeforeSending) {
    storePrincipal();
    // The handle stays nonzero but no longer resolves, so the run passes the principal check, logs
    // kGenerating and stops at the session lookup.
    SharedObjectRegistry::getInstance().remove(key_);
    auto lines = log();
    std::string profile;
    EXPECT_EQ(helper_.ExchangeDevTokenAndGenerateProfileXML(profile, kRef), TEV_ERROR_INVALID_ARGUMENTS);
    EXPECT_THAT(lines.newMessages("WARN"),
                ElementsAre(kGenerating,
                            "Failed to get SharedObject while invoking ExchangeDevTokenAndGenerateProfileXML"));
}

// The session's host is offline here: the grant gets no answer, which reads as an empty one.
TEST_F(Migration, AnEmptyAnswerFailsAndSavesNothing) {
    storePrincipal();
    auto lines = log();
    std::string profile;
    EXPECT_EQ(helper_.ExchangeDevTokenAndGenerateProfileXML(profile, kRef), TEV_ERROR_FAILURE);
    const auto warnings = lines.newMessages("WARN");
    // A lower bound, because other warnings may stand between the first and the last. It also
    // makes front() and back() valid.
    ASSERT_GE(warnings.size(), 3u);
    EXPECT_EQ(warnings.front(), kGenerating);
    EXPECT_THAT(warnings, Contains("Input JSon string is empty while parsing JSon string!"));
    EXPECT_EQ(warnings.back(), "Error: received from server in ExchangeDevTokenAndGenerateProfileXML");
    EXPECT_EQ(storedProfile(), std::nullopt);
}

TEST_F(Migration, AMissingOrMalformedSecretFailsBeforeSending) {
    storePrincipal();
    const auto file = root_.path() / "settings.conf";
    // The file supplies a usable secret for the other environment only. No row may fall back to
    // it, and it must not show up in the log.
    testsupport::writeFile(file, "migration_client_secret_other=" + std::string(kOtherSecret) + "\n");
    struct Case {
        const char* name;
        std::optional<std::string> production;
    };
    // Two rows keep the full length of 36, so a length check alone would accept them. The braced
    // one drops the first and last digit and adds two braces, 34 + 2; the misplaced hyphen follows
    // nine digits instead of eight. Dropping one digit leaves 35 characters.
    const Case cases[] = {
        {"missing", std::nullopt},
        {"not a GUID", "secret"},
        {"one digit short", std::string(kProductionSecret).substr(1)},
        {"braced", "{" + std::string(kProductionSecret).substr(1, 34) + "}"},
        {"hyphen misplaced", "0a1b2c3d4-e5f-4a6b-8c7d-9e0f1a2b3c4d"},
    };
    env_.set("TEVLIB_SETTINGS_FILE", file.string());
    for (const Case& c : cases) {
        env_.set("TEVLIB_MIGRATION_CLIENT_SECRET_PRODUCTION", c.production);
        auto lines = log();
        std::string profile;
        EXPECT_EQ(helper_.ExchangeDevTokenAndGenerateProfileXML(profile, kRef), TEV_ERROR_FAILURE) << c.name;
        const auto warnings = lines.newMessages("WARN");
        EXPECT_THAT(warnings, ElementsAre(kGenerating, kNoSecret)) << c.name;
        for (const auto& w : warnings) EXPECT_THAT(w, Not(HasSubstr(kOtherSecret)));
    }
    // Only the secret the environment selects has to be usable.
    env_.set("VOR_ENVIRONMENT", "DEV");
    // The production value is still the malformed one from the last row, yet the run gets past the
    // secret check. The status is TEV_ERROR_FAILURE either way, since no answer arrives, so only
    // the log tells the two cases apart.
    auto lines = log();
    std::string profile;
    EXPECT_EQ(helper_.ExchangeDevTokenAndGenerateProfileXML(profile, kRef), TEV_ERROR_FAILURE);
    EXPECT_THAT(lines.newMessages("WARN"), Not(::testing::Contains(kNoSecret)));
}

// With both variables gone, the secrets have to come from the settings. Only their presence and
// difference are checked, so replacing a value needs no change here.
TEST_F(Migration, TheShippedSettingsHoldBothSecrets) {
    env_.unset("TEVLIB_MIGRATION_CLIENT_SECRET_PRODUCTION");
    env_.unset("TEVLIB_MIGRATION_CLIENT_SECRET_OTHER");
    const auto production = migration::clientSecretFor(kesta::vor::internal::kEnvironmentProduction);
    const auto other = migration::clientSecretFor(kesta::vor::internal::kEnvironmentStaging);
    ASSERT_TRUE(production && other);
    EXPECT_NE(*production, *other);
}

TEST_F(Migration, TheRecordIsTheMigrationClientsOwnWithTheSessionsEndpoint) {
    // Unset, PROD and an unknown name all select the production secret; the five names in the
    // other rows select the other one.
    const std::pair<std::optional<std::string>, const char*> cases[] = {
        {std::nullopt, kProductionSecret}, {"PROD", kProductionSecret}, {"whatever", kProductionSecret},
        {"DEV", kOtherSecret},             {"QA", kOtherSecret},        {"STAGE", kOtherSecret},
        {"STG", kOtherSecret},             {"PPD", kOtherSecret},
    };
    for (const auto& [environment, secret] : cases) {
        env_.set("VOR_ENVIRONMENT", environment);
        RequestData r;
        // Seeds a field the builder has no value for. It must be empty afterwards, which shows
        // that the record is cleared and not merely added to.
        r.state = "stale";
        ASSERT_TRUE(migration::buildGrantRequest(*session_, "dt", "device-1", r));
        const std::string label = environment.value_or("unset");
        EXPECT_EQ(r.clientSecret, secret) << label;
        // The record carries no handle; the session is passed to completeFromAnswer as an argument
        // of its own.
        EXPECT_EQ(r.tevRef, 0u);
        EXPECT_EQ(r.clientID, "UVD_QZ_T3_Social");
        EXPECT_EQ(r.scope, "openid, KestaID, update_profile.mrktPerm, additional_info.account_type");
        EXPECT_EQ(r.deviceToken, "dt");
        EXPECT_EQ(r.deviceId, "device-1");
        EXPECT_EQ(r.endpoint, "https://ids.test.invalid");
        EXPECT_EQ(r.locale, "de_DE");
        EXPECT_EQ(r.userAgent, "agent/1");
        EXPECT_TRUE(r.userAccountGuid.empty() && r.serviceAccountGuid.empty() && r.state.empty() &&
                    r.requestType.empty());
        EXPECT_EQ(r.callbackFn, nullptr);
    }
}

TEST_F(Migration, TheAnswerDecidesTheResult) {
    // The answer brings a device_token of its own, but the expected profile below holds the stored
    // token instead.
    const std::string success =
        R"({"access_token":"at","refresh_token":"rt","userId":"user-1","device_token":"from-answer",)"
        R"("name":"Ann","serviceAccounts":[{"ident":"s1","serviceCode":"c","serviceStatus":"a","serviceLevel":"g"}]})";
    // Values the answer lacks become empty elements, and the answer itself is kept whole as the
    // text of TEVProfile. It can be pasted in as it stands because it has no character that XML
    // must escape in element text.
    const std::string built =
        "<UserData><DeviceToken>" + token_ +
        "</DeviceToken><UserID>user-1</UserID><Name>Ann</Name><FirstName/><LastName/><Email/><CountryCode/>"
        "<DisplayName/><MrktPermEmail/><MrktPerm/><AccountType/><Expires_In/><EmailVerified/><TokenType/>"
        "<UtcOffset/><PhoneNumber/><TEVProfile>" +
        success +
        "</TEVProfile><SAOList><SAOData id=\"s1\"><ServiceCode>c</ServiceCode><ServiceStatus>a</ServiceStatus>"
        "<ServiceLevel>g</ServiceLevel></SAOData></SAOList></UserData>\n";
    // The warnings field lists the last messages expected, not the whole log, and saved is
    // std::nullopt where nothing may be stored.
    struct Case {
        const char* name;
        std::string answer;
        bool withSession;
        int status;
        std::vector<std::string> warnings;
        std::optional<std::string> saved;
    };
    const std::string missing =
        "Unable to extract required tokens/data from response received for ExchangeDevTokenAndGenerateProfileXML";
    // An error member decides the result even when an access token is present. Text that is not
    // JSON gives the same message with an empty error name. A missing access token, refresh token
    // or user id ends in one shared status. Success without a session still saves the profile and
    // reports success, but with two warnings in place of the usual one.
    const Case cases[] = {
        {"server error", R"({"error":"invalid_grant","access_token":"at"})", true, TEV_ERROR_INVALID_GRANT,
         {"Error:invalid_grant received from server in ExchangeDevTokenAndGenerateProfileXML"}, std::nullopt},
        {"not JSON", "<html>", true, TEV_ERROR_FAILURE,
         {"Error: received from server in ExchangeDevTokenAndGenerateProfileXML"}, std::nullopt},
        {"no refresh token", R"({"access_token":"at","userId":"u"})", true, TEV_ERROR_IN_GET_AUTH_DATA_FROM_IDP,
         {missing}, std::nullopt},
        {"no access token", R"({"refresh_token":"rt","userId":"u"})", true, TEV_ERROR_IN_GET_AUTH_DATA_FROM_IDP,
         {missing}, std::nullopt},
        {"no user id", R"({"access_token":"at","refresh_token":"rt"})", true, TEV_ERROR_IN_GET_AUTH_DATA_FROM_IDP,
         {missing}, std::nullopt},
        {"success", success, true, USER_AUTH_SUCCESS,
         {"Successfully migrated from ExchangeDevTokenAndGenerateProfileXML"}, built},
        {"success without a session", success, false, USER_AUTH_SUCCESS,
         {"TEVRef is empty while updating TEVRef!",
          "Unable to update TEVLib session with the response received in ExchangeDevTokenAndGenerateProfileXML"},
         built},
    };
    for (const Case& c : cases) {
        asynctest::clearStore();
        storePrincipal();
        // Built afresh for each row, because a successful completion writes into the record.
        RequestData request;
        ASSERT_TRUE(migration::buildGrantRequest(*session_, token_, "device-1", request));
        auto lines = log();
        std::string profile;
        EXPECT_EQ(migration::completeFromAnswer(helper_, c.answer, token_, "device-1", request,
                                                c.withSession ? session_ : nullptr, profile),
                  c.status)
            << c.name;
        // The parser words its own failures first.
        auto warnings = lines.newMessages("WARN");
        // Has to come first: with fewer messages than expected, the iterator arithmetic below
        // would reach before begin().
        ASSERT_GE(warnings.size(), c.warnings.size()) << c.name;
        // Keeps only the tail. If three messages were logged and one is expected, the first two
        // are erased.
        warnings.erase(warnings.begin(), warnings.end() - static_cast<std::ptrdiff_t>(c.warnings.size()));
        EXPECT_EQ(warnings, c.warnings) << c.name;
        // Saved under the stored identifier, or it could not be read back.
        EXPECT_EQ(storedProfile(), c.saved) << c.name;
        // On success the returned text and the stored one must be the same; on failure the
        // returned text is not checked.
        if (c.saved) {
            EXPECT_EQ(profile, *c.saved);
        }
        // The record names no grant, so the session keeps its fields.
        EXPECT_EQ(session_->text(SessionText::refreshToken), "old") << c.name;
        // The refresh token and user id go into the request record, while the session checked
        // above keeps its old one.
        if (c.status == USER_AUTH_SUCCESS) {
            EXPECT_EQ(request.refreshToken, "rt");
            EXPECT_EQ(request.userAccountGuid, "user-1");
        }
    }
}

// The whole road against the identity-service stand-in: one device-token grant
// as the migration client, with the stored token and identifier, and the
// profile built from its answer saved.
TEST_F(Migration, AStoredTokenIsExchangedForASavedProfile) {
    // The service must be running, routed and scripted before the exchange starts. One answer is
    // scripted, for the one request expected.
    testsupport::HttpsStandIn service(root_.path() / "service");
    service.routeLibraryHere(env_);
    service.script({testsupport::answer(
        200, R"({"access_token":"at","refresh_token":"rt","userId":"user-1","name":"Ann Lee"})")});
    storePrincipal();
    std::string profile;
    EXPECT_EQ(helper_.ExchangeDevTokenAndGenerateProfileXML(profile, kRef), USER_AUTH_SUCCESS);
    const auto sent = service.received();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].target, "/tev/token/v1");
    // Compared as one string, so the order of the fields counts as well as their values. The
    // production secret is expected because this test selects no environment.
    EXPECT_EQ(sent[0].body, "grant_type=device&device_id=device-1&device_token=" + token_ +
                                "&client_id=UVD_QZ_T3_Social&client_secret=" + kProductionSecret +
                                "&scope=openid, KestaID, update_profile.mrktPerm, additional_info.account_type"
                                "&locale=de_DE");
    EXPECT_EQ(sent[0].header("X-TEV-ClientId"), "UVD_QZ_T3_Social");
    EXPECT_EQ(sent[0].header("User-Agent"), "agent/1");
    EXPECT_THAT(profile, HasSubstr("<UserID>user-1</UserID><Name>Ann Lee</Name>"));
    // The answer contains no device token, so the one found in the saved profile must be the
    // stored one.
    const auto saved = storedProfile();
    ASSERT_TRUE(saved);
    EXPECT_EQ(*saved, profile);
    EXPECT_THAT(*saved, HasSubstr("<DeviceToken>" + token_ + "</DeviceToken>"));
}

}  // namespace
