/*
 * Saves, reads and removes records through StorageManager and looks at what that leaves in the
 * credential store. The static helpers `put` and `stored` reach the store directly through
 * CreateDataStorage(0), so target names are checked against literal text and not against the
 * manager's own reads. A manager built with true keeps the principal in a hidden file instead, and
 * one test follows that route. Proxy credentials pass through a cache that managers share, so the
 * fixture empties it around each test.
 */
#include <gtest/gtest.h>

#include <cstdlib>

#include "core/vor_lib_factory.h"
#include "platform/hidden_files.h"
#include "platform/paths.h"
#include "storage/data_storage.h"
#include "storage/record_catalogue.h"
#include "storage/storage_manager.h"
#include "support/test_root.h"

namespace {

using namespace kesta::vor::internal;

class StorageManagerTest : public testsupport::HermeticTest {
protected:
    // The cache is static state: credentials cached by one test would otherwise answer the first
    // lookup of the next.
    StorageManagerTest() { StorageManager::ClearProxyCacheForTesting(); }
    ~StorageManagerTest() override { StorageManager::ClearProxyCacheForTesting(); }

    // What the credential store holds under (target, key), or nullopt.
    static std::optional<std::wstring> stored(const std::wstring& target, const std::wstring& key) {
        std::wstring value;
        if (CreateDataStorage(0)->GetFromUserStorage(target, key, value, nullptr) != kStorageSuccess)
            return std::nullopt;
        return value;
    }
    // Returns void because a failed ASSERT_EQ leaves by a plain return; that ends this helper and
    // not the calling test.
    static void put(const std::wstring& target, const std::wstring& key, const std::wstring& value) {
        ASSERT_EQ(CreateDataStorage(0)->SaveToUserStorage(target, key, value, nullptr), kStorageSuccess);
    }
};

TEST_F(StorageManagerTest, PrincipalAndProfileTargetsFollowTheEnvironment) {
    struct Case {
        Environment environment;
        const wchar_t* principalTarget;
        const wchar_t* profileTarget;
    };
    // Development is the mixed row: its principal goes to the (STG) target while its profile
    // shares the production one.
    const Case cases[] = {
        {kEnvironmentProduction, L"Kesta User Info", L"Kesta Profile Info"},
        {kEnvironmentDevelopment, L"Kesta User Info (STG)", L"Kesta Profile Info"},
        {kEnvironmentStaging, L"Kesta User Info (STG)", L"Kesta Profile Info (STG)"},
    };
    for (const auto& c : cases) {
        StorageManager manager(false, c.environment);
        ASSERT_EQ(manager.SaveUserProfile(L"{\"principal\":1}"), kStorageSuccess);
        // The narrow profile is UTF-8 and is stored wide: the two bytes C3 A9 become the one
        // character U+00E9, so 10 bytes are kept as 9 characters.
        ASSERT_EQ(manager.SaveUserProfileInfo("profile \xC3\xA9"), kStorageSuccess);
        EXPECT_EQ(stored(c.principalTarget, L"User DT"), L"{\"principal\":1}") << c.environment;
        EXPECT_EQ(stored(c.profileTarget, L"User Profile"), L"profile \u00e9") << c.environment;

        std::wstring principal;
        std::string profile;
        EXPECT_EQ(manager.GetUserProfile(principal), kStorageSuccess);
        EXPECT_EQ(manager.GetUserProfileInfo(profile), kStorageSuccess);
        EXPECT_EQ(profile, "profile \xC3\xA9");
        // Both records go before the next case, because neighbouring rows share a target and a
        // leftover could be taken for the next row's save.
        EXPECT_EQ(manager.RemoveUserProfile(), kStorageSuccess);
        EXPECT_EQ(manager.RemoveUserProfileInfo(), kStorageSuccess);
        EXPECT_FALSE(stored(c.principalTarget, L"User DT"));
        EXPECT_FALSE(stored(c.profileTarget, L"User Profile"));
    }
}

TEST_F(StorageManagerTest, TheEnvironmentComesFromTheOverrideWithoutAConfiguration) {
    if (VorLibFactory::GetInstance().GetApplicationConfig()) GTEST_SKIP() << "a configuration is installed";
    ::setenv("VOR_ENVIRONMENT", "stg", 1);
    // A new manager is built after each setenv, so the check holds whether the variable is read at
    // construction or on the call.
    EXPECT_EQ(StorageManager(false).GetEnvironment(), kEnvironmentStaging);
    ::setenv("VOR_ENVIRONMENT", "", 1);
    EXPECT_EQ(StorageManager(false).GetEnvironment(), kEnvironmentProduction);
}

TEST_F(StorageManagerTest, AnEmptyPrincipalIsRefused) {
    StorageManager manager(false);
    EXPECT_EQ(manager.SaveUserProfile(L""), kStorageInvalidArgument);
    EXPECT_FALSE(stored(L"Kesta User Info", L"User DT"));
}

TEST_F(StorageManagerTest, PrefetchedInformationIsRemovedAcrossTargets) {
    const std::wstring prod = L"Kesta App Prefetched Info app1";
    const std::wstring stg = L"Kesta App Prefetched Info (STG) app1";
    // Run before each removal, since the staging pass deletes `stg` and the production pass needs
    // all three records again.
    const auto seed = [&] {
        put(prod, L"k", L"p");
        put(stg, L"k", L"s");
        put(L"Unrelated", L"k", L"u");
    };
    seed();
    EXPECT_EQ(StorageManager(false, kEnvironmentStaging).RemoveAppPrefetchedInfo(), kStorageSuccess);
    EXPECT_TRUE(stored(prod, L"k"));
    EXPECT_FALSE(stored(stg, L"k"));

    seed();
    StorageManager production(false, kEnvironmentProduction);
    EXPECT_EQ(production.RemoveAppPrefetchedInfo(), kStorageSuccess);
    EXPECT_FALSE(stored(prod, L"k"));  // production removes the staging form too
    EXPECT_FALSE(stored(stg, L"k"));
    EXPECT_TRUE(stored(L"Unrelated", L"k"));
    // A removal that matches nothing reports a file failure here, unlike RemoveUserOSInfo, which
    // answers kStorageNotFound the second time.
    EXPECT_EQ(production.RemoveAppPrefetchedInfo(), kStorageFileFailure);  // nothing left to match
}

TEST_F(StorageManagerTest, UserSpecificIdentityKeepsThePrincipalInAHiddenFile) {
    StorageManager vdi(true, kEnvironmentProduction);
    ASSERT_EQ(vdi.SaveUserProfile(L"{\"vdi\":true}"), kStorageSuccess);
    const auto file = platform::roamingAppDataFolder() / "KESTA" / "Kesta User Info";
    EXPECT_TRUE(platform::fileExists(file));
    EXPECT_TRUE(platform::isHidden(file));
    EXPECT_FALSE(stored(L"Kesta User Info", L"User DT"));  // not in the credential store

    std::wstring principal;
    EXPECT_EQ(vdi.GetUserProfile(principal), kStorageSuccess);
    EXPECT_EQ(principal, L"{\"vdi\":true}");
    EXPECT_EQ(StorageManager(false, kEnvironmentProduction).GetUserProfile(principal), kStorageNotFound);

    EXPECT_EQ(vdi.RemoveUserProfile(), kStorageSuccess);
    // Removal empties the file and leaves it in place, so its existence says nothing about a
    // stored principal; an empty file reads as not found.
    EXPECT_TRUE(platform::fileExists(file));
    EXPECT_EQ(std::filesystem::file_size(file), 0u);
    EXPECT_EQ(vdi.GetUserProfile(principal), kStorageNotFound);
}

TEST_F(StorageManagerTest, BackoffRecordsOfOneServerKeepTheirOwnValues) {
    StorageManager manager(false);
    const std::string server = "https://ims.example.test";
    // The target is the server, a space and the record's own name, as the last check spells out,
    // so three saves for one server make three records and none overwrites another.
    ASSERT_EQ(manager.SaveStorageValue(server, kBackoffFailureAttempts, "3"), kStorageSuccess);
    ASSERT_EQ(manager.SaveStorageValue(server, kBackoffLastAttemptTime, "13400000000"), kStorageSuccess);
    ASSERT_EQ(manager.SaveStorageValue(server, kBackoffConnectionInitiatedTime, "13400000001"), kStorageSuccess);
    std::string value;
    EXPECT_EQ(manager.GetStorageValue(server, kBackoffFailureAttempts, value), kStorageSuccess);
    EXPECT_EQ(value, "3");
    EXPECT_EQ(manager.GetStorageValue(server, kBackoffLastAttemptTime, value), kStorageSuccess);
    EXPECT_EQ(value, "13400000000");
    EXPECT_EQ(manager.DeleteStorageValue(server, kBackoffFailureAttempts), kStorageSuccess);
    EXPECT_EQ(manager.GetStorageValue(server, kBackoffFailureAttempts, value), kStorageNotFound);
    // The failed read clears the output, which still held "13400000000" from the read before.
    EXPECT_EQ(value, "");
    EXPECT_EQ(manager.GetStorageValue(server, kBackoffConnectionInitiatedTime, value), kStorageSuccess);
    EXPECT_EQ(value, "13400000001");
    EXPECT_EQ(stored(L"https://ims.example.test Kesta LastAttemptTime", L"Kesta LastAttemptTime"), L"13400000000");
}

TEST_F(StorageManagerTest, ProxyCredentialsAreCachedAndKeptCurrentBySaves) {
    StorageManager manager(false);
    std::wstring user, password;
    EXPECT_EQ(manager.GetProxyCredentials(user, password), kStorageNotFound);

    ASSERT_EQ(manager.SaveStorageValue("Kesta Proxy Username", "Username", "alice"), kStorageSuccess);
    EXPECT_EQ(manager.GetProxyCredentials(user, password), kStorageNotFound);  // no password: nothing cached
    // The user name is handed out even though the call fails, so callers must go by the status.
    EXPECT_EQ(user, L"alice");

    ASSERT_EQ(manager.SaveStorageValue("Kesta Proxy Password", "Password", "first"), kStorageSuccess);
    EXPECT_EQ(manager.GetProxyCredentials(user, password), kStorageSuccess);
    EXPECT_EQ(password, L"first");

    // "first" is cached by now. If the save did not update or drop that entry, the new manager
    // below would still answer "first".
    ASSERT_EQ(manager.SaveStorageValue("Kesta Proxy Password", "Password", "second"), kStorageSuccess);
    EXPECT_EQ(StorageManager(false).GetProxyCredentials(user, password), kStorageSuccess);
    EXPECT_EQ(user, L"alice");
    EXPECT_EQ(password, L"second");
}

TEST_F(StorageManagerTest, OsInformationRemoval) {
    put(L"Kesta User OS Info", L"User OS Info", L"os");
    EXPECT_EQ(StorageManager(false).RemoveUserOSInfo(), kStorageSuccess);
    EXPECT_EQ(StorageManager(false).RemoveUserOSInfo(), kStorageNotFound);
}

}  // namespace
