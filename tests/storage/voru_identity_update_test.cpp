#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "core/vor_lib_factory.h"
#include "storage/storage_manager.h"
#include "storage/user_principal_manager.h"
#include "storage/voru_commands.h"
#include "storage/voru_test_support.h"

namespace {

namespace fs = std::filesystem;
using kesta::vor::internal::VoruCommands;
using ::testing::HasSubstr;
using ::testing::Not;

class IdentityUpdateTest : public vorutest::VoruFixture {
protected:
    VoruCommands commands_;
};

// Until the connector speaks the service's protocol every fetch ends as a
// transport failure (5): nothing may be launched, written or removed.
TEST_F(IdentityUpdateTest, ATransportFailureChangesNothing) {
    const fs::path helper = vorutest::installHelper(vorutest::wqnFolder());
    auto storage = kesta::vor::internal::VorLibFactory::GetInstance().CreateStorageManager();
    ASSERT_TRUE(storage);
    ASSERT_EQ(storage->SaveUserProfile(L"kept principal"), 0u);
    const auto before = vorutest::snapshot(root_.path());

    std::wstring profile;
    EXPECT_EQ(commands_.UpdateIdentity("DT-SECRET-2", "DEVICE-ID-2", profile), 214);
    EXPECT_EQ(profile, L"");
    EXPECT_TRUE(vorutest::staysUnstarted(helper));
    EXPECT_TRUE(vorutest::filesIn(root_.temp()).empty());
    EXPECT_EQ(vorutest::snapshot(root_.path()), before);
    std::wstring kept;
    EXPECT_EQ(storage->GetUserProfile(kept), 0u);
    EXPECT_EQ(kept, L"kept principal");
    EXPECT_THAT(newVorLog(), HasSubstr("Not Launching Selvane since Fetch Access Token failed with error 5"));
    EXPECT_THAT(newVorLog(), Not(HasSubstr("DT-SECRET-2")));
}

TEST_F(IdentityUpdateTest, APrincipalSaveKeepsThePrincipalWhenTheFetchFails) {
    const fs::path helper = vorutest::installHelper(vorutest::wqnFolder());
    auto principals = kesta::vor::internal::VorLibFactory::GetInstance().CreateUserPrincipalManager();
    ASSERT_EQ(principals->SaveUserPrincipal("DT-SECRET-4", "DEVICE-ID-4"), 0u);
    EXPECT_TRUE(vorutest::staysUnstarted(helper));
    EXPECT_TRUE(vorutest::filesIn(root_.temp()).empty());
    // The saved record stays; nothing removed it.
    std::wstring record;
    EXPECT_EQ(kesta::vor::internal::VorLibFactory::GetInstance().CreateStorageManager()->GetUserProfile(record), 0u);
    EXPECT_FALSE(record.empty());
    EXPECT_THAT(newVorLog(), HasSubstr("Not Launching Selvane since Fetch Access Token failed with error 5"));
    EXPECT_THAT(newVorLog(), Not(HasSubstr("DT-SECRET-4")));
}

TEST_F(IdentityUpdateTest, AnEmptyDeviceTokenOrIdentifierIsRefused) {
    const fs::path helper = vorutest::installHelper(vorutest::wqnFolder());
    const std::pair<const char*, const char*> cases[] = {{"", "id"}, {"token", ""}, {"", ""}};
    for (const auto& [token, id] : cases) {
        std::wstring profile = L"{}";
        EXPECT_EQ(commands_.UpdateIdentity(token, id, profile), 5) << "token '" << token << "' id '" << id << "'";
    }
    EXPECT_THAT(newVorLog(), HasSubstr("UpdateIdentity called with invalid parameters"));
    EXPECT_TRUE(vorutest::filesIn(root_.temp()).empty());
    EXPECT_TRUE(vorutest::staysUnstarted(helper));
}

}  // namespace
