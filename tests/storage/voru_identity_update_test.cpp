#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "core/base64.h"
#include "core/vor_lib_factory.h"
#include "net/identity_connector.h"
#include "storage/secure_store_bridge.h"
#include "storage/storage_manager.h"
#include "storage/user_principal_manager.h"
#include "storage/voru_commands.h"
#include "storage/voru_test_support.h"
#include "support/https_stand_in.h"
#include "support/scoped_env.h"

namespace {

namespace fs = std::filesystem;
using kesta::vor::internal::VoruCommands;
using ::testing::HasSubstr;
using ::testing::Not;

class IdentityUpdateTest : public vorutest::VoruFixture {
protected:
    // The connector asks the configured service with the configured client.
    void SetUp() override {
        // The base set-up goes first, so the private folders are in place before the secure store
        // is initialised.
        vorutest::VoruFixture::SetUp();
        initializeSecureStoreLibrary(BridgeInitParams{});
    }
    VoruCommands commands_;
};

// The service is out of reach in the tests (its host is routed to a port that
// refuses), so the fetch ends as a connection failure (7): nothing may be
// launched, written or removed.
TEST_F(IdentityUpdateTest, ATransportFailureChangesNothing) {
    // A working helper is installed, so if it stays idle the failed fetch is the reason.
    const fs::path helper = vorutest::installHelper(vorutest::wqnFolder());
    auto storage = kesta::vor::internal::VorLibFactory::GetInstance().CreateStorageManager();
    ASSERT_TRUE(storage);
    ASSERT_EQ(storage->SaveUserProfile(L"kept principal"), 0u);
    // Every request reads the saved proxy pair; let the store settle from that read first.
    std::wstring user, password;
    storage->GetProxyCredentials(user, password);
    // The snapshot is taken after the store has settled, so a difference later on can be put down
    // to the update.
    const auto before = vorutest::snapshot(root_.path());

    // The empty profile is what makes the update ask the service.
    std::wstring profile;
    // The caller gets 214, while the connection error 7 appears in the log.
    EXPECT_EQ(commands_.UpdateIdentity("DT-SECRET-2", "DEVICE-ID-2", profile), 214);
    EXPECT_EQ(profile, L"");
    EXPECT_TRUE(vorutest::staysUnstarted(helper));
    EXPECT_TRUE(vorutest::filesIn(root_.temp()).empty());
    // Comparing the whole tree catches files that were added, changed or removed, not just a
    // launch document.
    EXPECT_EQ(vorutest::snapshot(root_.path()), before);
    std::wstring kept;
    EXPECT_EQ(storage->GetUserProfile(kept), 0u);
    EXPECT_EQ(kept, L"kept principal");
    EXPECT_THAT(newVorLog(), HasSubstr("Not Launching Selvane since Fetch Access Token failed with error 7"));
    EXPECT_THAT(newVorLog(), Not(HasSubstr("DT-SECRET-2")));
}

TEST_F(IdentityUpdateTest, APrincipalSaveKeepsThePrincipalWhenTheFetchFails) {
    const fs::path helper = vorutest::installHelper(vorutest::wqnFolder());
    auto principals = kesta::vor::internal::VorLibFactory::GetInstance().CreateUserPrincipalManager();
    // The save reports success although the identity update that follows it fails; that failure
    // shows in the log and not in the result.
    ASSERT_EQ(principals->SaveUserPrincipal("DT-SECRET-4", "DEVICE-ID-4"), 0u);
    EXPECT_TRUE(vorutest::staysUnstarted(helper));
    EXPECT_TRUE(vorutest::filesIn(root_.temp()).empty());
    // The saved record stays; nothing removed it.
    std::wstring record;
    EXPECT_EQ(kesta::vor::internal::VorLibFactory::GetInstance().CreateStorageManager()->GetUserProfile(record), 0u);
    EXPECT_FALSE(record.empty());
    EXPECT_THAT(newVorLog(), HasSubstr("Not Launching Selvane since Fetch Access Token failed with error 7"));
    EXPECT_THAT(newVorLog(), Not(HasSubstr("DT-SECRET-4")));
}

TEST_F(IdentityUpdateTest, AnEmptyDeviceTokenOrIdentifierIsRefused) {
    const fs::path helper = vorutest::installHelper(vorutest::wqnFolder());
    const std::pair<const char*, const char*> cases[] = {{"", "id"}, {"token", ""}, {"", ""}};
    for (const auto& [token, id] : cases) {
        // The profile is filled, so no fetch is needed and the empty token or identifier is what
        // causes the refusal.
        std::wstring profile = L"{}";
        EXPECT_EQ(commands_.UpdateIdentity(token, id, profile), 5) << "token '" << token << "' id '" << id << "'";
    }
    EXPECT_THAT(newVorLog(), HasSubstr("UpdateIdentity called with invalid parameters"));
    EXPECT_TRUE(vorutest::filesIn(root_.temp()).empty());
    EXPECT_TRUE(vorutest::staysUnstarted(helper));
}

// Stands in for the identity service: answers every fetch with one status.
class ScriptedConnector final : public kesta::vor::internal::IdentityMgtSystemConnector {
public:
    // The counter belongs to the caller and has to outlive the connector, which only keeps a
    // pointer to it.
    ScriptedConnector(int status, int* cleared) : status_(status), cleared_(cleared) {}
    // The answer is written for status 0 alone; with another status the caller's string stays as
    // it was.
    int FetchAccessTokenFromDeviceToken(const std::string&, const std::string&, std::wstring& answer) override {
        if (status_ == 0) answer = L"{\"access_token\":\"a\",\"name\":\"J\u00fcrgen\"}";
        return status_;
    }
    // Counting goes through the pointer, so the fixture still has the number after the connector
    // is gone.
    int ClearTokenCaches() override {
        ++*cleared_;
        return 0;
    }
    // The identity update asks for nothing else.
    int BuildJumpUrlWorkflow(const std::string&, const std::string&, std::string&) override { return 1; }
    int GetCachedAccessToken(const std::string&, std::string&) override { return 1; }
    int FetchAccessTokenForAuthCode(const std::string&, const std::string&, std::wstring&, std::string&,
                                    std::uint64_t&) override {
        return 1;
    }
    int GetAccessTokenForDeviceToken(const std::string&, const std::string&, std::string&, std::string&) override {
        return 1;
    }
    int GetTokenResponseForDeviceToken(const std::string&, const std::string&,
                                       kesta::vor::internal::FetchAccessTokenResponse&, std::string&) override {
        return 1;
    }
    int FetchProfile(const std::string&, std::wstring&) override { return 1; }
    int RevokeDeviceToken(const std::string&) override { return 1; }
    int FetchContinueToken(const std::string&, const std::string&, const std::string&, const std::string&,
                           const std::string&, std::wstring&) override {
        return 1;
    }
    int ParseTEVFetchAccessTokenResponse(const std::wstring&, kesta::vor::internal::FetchAccessTokenResponse&) override {
        return 1;
    }
    int ParseTEVFetchContinueTokenResponse(const std::wstring&, std::string&) override { return 1; }
    const kesta::vor::internal::IdentityClientConfig* GetClientConfig() override { return nullptr; }

private:
    int status_;
    int* cleared_;
};

class ScriptedIdentityUpdateTest : public IdentityUpdateTest {
protected:
    // The maker builds a new connector whenever the factory is asked for one. They share the
    // fixture's counter, so the number of connectors made does not matter.
    void answerWith(int status) {
        kesta::vor::internal::VorLibFactory::GetInstance().SetConnectorMakerForTesting(
            [this, status] { return std::make_unique<ScriptedConnector>(status, &cleared_); });
    }
    // The factory is shared by the whole process and the maker holds a pointer to this fixture.
    // Left in place, it would reach into a destroyed object during a later test.
    void TearDown() override { kesta::vor::internal::VorLibFactory::GetInstance().SetConnectorMakerForTesting({}); }
    int cleared_ = 0;
};

// Builds a token of three parts joined by dots, whose middle part is the base64url form of, for
// example, {"user_id":"user-31"}. The sign-out takes the user's guid from there, so a plain string
// would not do.
std::string tokenFor(const std::string& userId) {
    return "eyJhbGciOiJub25lIn0." + kesta::vor::internal::Base64UrlEncode("{\"user_id\":\"" + userId + "\"}") +
           ".sig";
}

TEST_F(ScriptedIdentityUpdateTest, RejectedCredentialsRemoveThePrincipalAndSignOut) {
    using namespace kesta::vor::internal;
    const fs::path helper = vorutest::installHelper(vorutest::wqnFolder());
    auto storage = VorLibFactory::GetInstance().CreateStorageManager();
    // An extra stored value, to show that the removal covers more than the principal record
    // itself.
    ASSERT_EQ(storage->SaveStorageValue("Kesta User OS Info", "User OS Info", "os"), 0u);
    // Status 3 stands for rejected credentials here. Unlike the connection error 7, it must lead
    // to removal and sign-out.
    answerWith(3);
    auto principals = VorLibFactory::GetInstance().CreateUserPrincipalManager();
    EXPECT_EQ(principals->SaveUserPrincipal(tokenFor("user-31"), "id-31"), 0u);  // the save itself succeeds

    auto record = vorutest::waitForRecord(helper);
    ASSERT_TRUE(record);
    ASSERT_GE(record->args.size(), 2u);
    EXPECT_EQ(record->args[1], "--signout");
    // The guid was not passed to the save: it comes out of the token, which has to be read before
    // the principal is removed.
    EXPECT_THAT(record->document, HasSubstr("<userguid>user-31</userguid>"));
    // The status starts at another value, so the expected one must have been set by the call.
    PrincipalStatus status = 0;
    EXPECT_EQ(principals->GetUserPrincipal(status), nullptr);
    EXPECT_EQ(status, kPrincipalNotStored);
    // The caches are cleared exactly once; a second clearing would fail the test as well.
    EXPECT_EQ(cleared_, 1);
    std::string os;
    EXPECT_EQ(storage->GetStorageValue("Kesta User OS Info", "User OS Info", os), kStorageNotFound);
    EXPECT_THAT(newVorLog(), HasSubstr("Not Launching Selvane since Fetch Access Token failed with error 3"));
}

TEST_F(ScriptedIdentityUpdateTest, AnAcceptedDeviceTokenLaunchesTheIdentityUpdate) {
    using namespace kesta::vor::internal;
    const fs::path helper = vorutest::installHelper(vorutest::wqnFolder());
    answerWith(0);
    // Left empty so that the scripted connector is asked and its answer becomes the profile in the
    // document.
    std::wstring profile;
    EXPECT_EQ(commands_.UpdateIdentity("DT-7", "ID-7", profile), 0);
    auto record = vorutest::waitForRecord(helper);
    ASSERT_TRUE(record);
    ASSERT_GE(record->args.size(), 2u);
    EXPECT_EQ(record->args[1], "--updateidentity");
    EXPECT_THAT(record->document, HasSubstr("<deviceid>ID-7</deviceid>"));
    // The answer is wide text with U+00FC, which has to arrive in the document as the UTF-8 bytes
    // C3 BC.
    EXPECT_THAT(record->document, HasSubstr("J\xC3\xBCrgen"));
    // An accepted token must not touch the cached tokens; clearing them belongs to the rejection.
    EXPECT_EQ(cleared_, 0);
}

// The whole road: the principal save asks the configured service, whose answer
// reaches the companion helper as the profile of the identity update.
TEST_F(IdentityUpdateTest, AnAcceptedDeviceTokenReachesTheHelperThroughTheService) {
    testsupport::ScopedEnv env;
    testsupport::HttpsStandIn service(root_.path() / "service", "identity.kesta.com");
    service.routeLibraryHere(env, "identity.kesta.com");
    service.script({testsupport::answer(200, R"({"access_token":"AT","refresh_token":"RT","name":"Ann"})")});
    const fs::path helper = vorutest::installHelper(vorutest::wqnFolder());
    auto principals = kesta::vor::internal::VorLibFactory::GetInstance().CreateUserPrincipalManager();
    ASSERT_EQ(principals->SaveUserPrincipal(tokenFor("user-5"), "id-5"), 0u);
    auto record = vorutest::waitForRecord(helper);
    ASSERT_TRUE(record);
    ASSERT_GE(record->args.size(), 2u);
    EXPECT_EQ(record->args[1], "--updateidentity");
    EXPECT_THAT(record->document, HasSubstr("Ann"));
    // One request is expected for the whole save, so a repeated fetch would show up here.
    const auto sent = service.received();
    ASSERT_EQ(sent.size(), 1u);
    // The form body must carry the same identifier and token that were given to the save, in this
    // order.
    EXPECT_THAT(sent[0].body, HasSubstr("grant_type=device&device_id=id-5&device_token=" + tokenFor("user-5")));
}

// With no helper installed, nothing the grant answered stays in the temp folder.
TEST_F(IdentityUpdateTest, APrincipalSaveWithoutAHelperLeavesNoTokenInTheTempFolder) {
    testsupport::ScopedEnv env;
    testsupport::HttpsStandIn service(root_.path() / "service", "identity.kesta.com");
    service.routeLibraryHere(env, "identity.kesta.com");
    service.script({testsupport::answer(200, R"({"access_token":"AT-SECRET","refresh_token":"RT-SECRET","name":"Ann"})")});
    // Kept in a variable because the same text is searched for in the files below.
    const std::string token = tokenFor("user-6");
    auto principals = kesta::vor::internal::VorLibFactory::GetInstance().CreateUserPrincipalManager();
    ASSERT_EQ(principals->SaveUserPrincipal(token, "id-6"), 0u);
    // Makes sure the service was really asked. Without an answer there would be no tokens to leave
    // behind, and the search below would prove nothing.
    ASSERT_EQ(service.received().size(), 1u);
    // Looks in the test's temp folder and in the one the platform layer reports, in case the two
    // differ.
    for (const fs::path& folder : {root_.temp(), platform::tempFolder()}) {
        for (const auto& [name, bytes] : vorutest::snapshot(folder)) {
            // The file contents are searched, with the file name printed on failure, so a token
            // left under an unexpected name is found too.
            EXPECT_THAT(bytes, Not(HasSubstr(token))) << name;
            EXPECT_THAT(bytes, Not(HasSubstr("RT-SECRET"))) << name;
            EXPECT_THAT(bytes, Not(HasSubstr("AT-SECRET"))) << name;
        }
    }
}

}  // namespace
