/*
 * Saves, reads and removes the user principal and the profile tied to it through
 * UserPrincipalManager, with the records held by StorageManager. Valid records come from the
 * manager's own saves, while damaged ones are written straight to storage with `storeRecord`.
 * Reads often use a newly built manager, so what they return must have come from storage. A
 * profile can be read only while a principal is stored whose identifier matches the key it was
 * saved with, so the tests that read a profile back save a principal first.
 */
#include <gtest/gtest.h>
#include <json/json.h>

#include <memory>
#include <string>

#include "core/base64.h"
#include "core/text_conversion.h"
#include "core/vor_lib_factory.h"
#include "platform/machine_facts.h"
#include "storage/device_identifier.h"
#include "storage/storage_manager.h"
#include "storage/user_principal_dao.h"
#include "storage/user_principal_manager.h"
#include "storage/user_principal_store.h"
#include "support/scoped_env.h"
#include "support/test_root.h"

namespace {

using namespace kesta::vor::internal;

// A device token of three parts whose payload names the user.
std::string deviceToken(const std::string& userId) {
    // Only the middle part is encoded here, and the last is the plain text "sig". The id is pasted
    // into the JSON unescaped, so it must hold no quote or backslash.
    return "eyJhbGciOiJub25lIn0." + Base64UrlEncode("{\"user_id\":\"" + userId + "\",\"device_id\":\"d1\"}") + ".sig";
}

std::unique_ptr<UserPrincipalManager> manager() {
    return std::make_unique<UserPrincipalManager>(std::make_unique<UserPrincipalStore>("VOR_CREATOR_ID", "VOR_GROUP_ID"));
}

class UserPrincipalManagerTest : public testsupport::HermeticTest {
protected:
    // The device identifier is cached for the process. A value left by an earlier test would
    // defeat the one that needs no identifier to be available.
    UserPrincipalManagerTest() { ResetDeviceIdentifierCacheForTesting(); }
    ~UserPrincipalManagerTest() override { ResetDeviceIdentifierCacheForTesting(); }

    static void storeRecord(const std::wstring& json) {
        ASSERT_EQ(StorageManager(false).SaveUserProfile(json), kStorageSuccess);
    }
};

TEST(PrincipalStatusMapping, DataAccessResultsMapToPrincipalStatuses) {
    // Several results fold together: 3, 4 and 5 all become 3, while 7 and 8 cross over to 5 and 4.
    // A number as far out as 42 ends as 2, just like result 2.
    const std::pair<std::uint32_t, PrincipalStatus> cases[] = {{0, 0}, {1, 1}, {2, 2}, {3, 3}, {4, 3}, {5, 3},
                                                               {7, 5}, {8, 4}, {9, 6}, {42, 2}};
    for (const auto& [dao, expected] : cases) EXPECT_EQ(mapPrincipalStatus(dao), expected) << dao;
}

TEST_F(UserPrincipalManagerTest, SavedPrincipalReadsBackAndIsRemoved) {
    auto m = manager();
    // 99 is none of the statuses expected below, so a call that left it untouched would fail the
    // checks.
    PrincipalStatus status = 99;
    EXPECT_EQ(m->GetUserPrincipal(status), nullptr);
    EXPECT_EQ(status, kPrincipalNotStored);

    ASSERT_EQ(m->SaveUserPrincipal(deviceToken("user-7"), "device-identifier-1"), kPrincipalSuccess);
    auto principal = manager()->GetUserPrincipal(status);
    ASSERT_EQ(status, kPrincipalSuccess);
    ASSERT_NE(principal, nullptr);
    EXPECT_EQ(principal->plainIdentifier, "device-identifier-1");
    EXPECT_EQ(principal->userId, "user-7");
    EXPECT_EQ(principal->name, "VOR_CREATOR_ID");
    EXPECT_EQ(principal->deviceToken, deviceToken("user-7"));
    EXPECT_NE(principal->identifierForTEVInteraction.find_first_not_of(
                  "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/="),
              0u);
    EXPECT_NE(principal->identifierForTEVInteraction, "device-identifier-1");  // stored protected
    EXPECT_GT(principal->creationTimestamp, 0u);

    EXPECT_EQ(manager()->RemoveUserPrincipal(), kPrincipalSuccess);
    EXPECT_EQ(manager()->GetUserPrincipal(status), nullptr);
    EXPECT_EQ(status, kPrincipalNotStored);
}

TEST_F(UserPrincipalManagerTest, AnEmptyIdentifierTakesTheFactorysOne) {
    ASSERT_EQ(manager()->SaveUserPrincipal(deviceToken("u"), ""), kPrincipalSuccess);
    PrincipalStatus status = 99;
    auto principal = manager()->GetUserPrincipal(status);
    ASSERT_EQ(status, kPrincipalSuccess);
    // An empty identifier is no error when a principal is saved: the factory's identifier takes
    // its place and reads back like one passed in.
    EXPECT_EQ(principal->plainIdentifier, VorLibFactory::GetInstance().GetIdentifierForTEVInteraction(true));
    EXPECT_FALSE(principal->plainIdentifier.empty());
}

TEST_F(UserPrincipalManagerTest, InvalidRecordsReadAsInvalid) {
    const std::string token = deviceToken("u");
    // A creator and token that pass, so the cases built on them fail for what follows. Widening
    // char by char works because the token is ASCII.
    const std::wstring good =
        L"\"creatorId\":\"VOR_CREATOR_ID\",\"deviceToken\":\"" + std::wstring(token.begin(), token.end()) + L"\"";
    // In order: text that does not parse, a zero and a negative creation time, a token of two
    // parts instead of three, and an empty creator. The caller sees the same status for each.
    const std::wstring cases[] = {
        L"not json",
        L"{" + good + L",\"creationTimestamp\":0,\"modificationTimestamp\":5,\"identifierForTEVInteraction\":\"\"}",
        L"{" + good + L",\"creationTimestamp\":-1,\"modificationTimestamp\":5,\"identifierForTEVInteraction\":\"\"}",
        L"{\"creatorId\":\"VOR_CREATOR_ID\",\"deviceToken\":\"a.b\",\"creationTimestamp\":1,"
        L"\"modificationTimestamp\":1,\"identifierForTEVInteraction\":\"\"}",
        L"{\"creatorId\":\"\",\"deviceToken\":\"a.b.c\",\"creationTimestamp\":1,\"modificationTimestamp\":1}",
        // Complete, but its identifier cannot be unprotected.
        L"{" + good + L",\"creationTimestamp\":1,\"modificationTimestamp\":1,\"identifierForTEVInteraction\":\"Z2FyYmFnZQ==\"}",
    };
    for (const auto& record : cases) {
        storeRecord(record);
        PrincipalStatus status = 99;
        EXPECT_EQ(manager()->GetUserPrincipal(status), nullptr);
        EXPECT_EQ(status, kPrincipalInvalid);
    }
}

// A record that lacks any one of device token, either timestamp or creator id
// is incomplete, however good the rest of it is.
TEST_F(UserPrincipalManagerTest, EachMissingPartMakesAStoredRecordIncomplete) {
    // Starts from a record the manager wrote itself, so the emptied member is the only thing wrong
    // with each copy.
    ASSERT_EQ(manager()->SaveUserPrincipal(deviceToken("u"), "id-1"), kPrincipalSuccess);
    std::wstring saved;
    ASSERT_EQ(StorageManager(false).GetUserProfile(saved), kStorageSuccess);
    std::string text;
    ASSERT_TRUE(WideToUtf8(saved, text));
    Json::Value complete;
    std::string errors;
    const std::unique_ptr<Json::CharReader> reader(Json::CharReaderBuilder().newCharReader());
    ASSERT_TRUE(reader->parse(text.data(), text.data() + text.size(), &complete, &errors));

    // The members stay in the JSON but hold "" or 0, so an empty value counts as a missing one.
    const std::pair<const char*, Json::Value> emptied[] = {
        {"deviceToken", ""}, {"creationTimestamp", 0}, {"modificationTimestamp", 0}, {"creatorId", ""}};
    for (const auto& [member, value] : emptied) {
        SCOPED_TRACE(member);
        Json::Value record = complete;
        record[member] = value;
        std::wstring json;
        ASSERT_TRUE(Utf8ToWide(Json::writeString(Json::StreamWriterBuilder(), record), json));
        storeRecord(json);
        PrincipalStatus status = 99;
        EXPECT_EQ(manager()->GetUserPrincipal(status), nullptr);
        EXPECT_EQ(status, kPrincipalInvalid);
        PrincipalDaoStatus daoStatus = kDaoSuccess;
        // The manager folds this into kPrincipalInvalid, so the DAO is asked directly to tell an
        // incomplete record from other bad ones.
        EXPECT_EQ(UserPrincipalDao().GetUserPrincipal(daoStatus), nullptr);
        EXPECT_EQ(daoStatus, kDaoIncomplete);  // refused as incomplete, before its token is read
    }
    // The untouched text reads well again, which pins the refusals above on the emptied members.
    storeRecord(saved);
    PrincipalStatus status = 99;
    ASSERT_NE(manager()->GetUserPrincipal(status), nullptr);
    EXPECT_EQ(status, kPrincipalSuccess);
}

TEST_F(UserPrincipalManagerTest, AnIdentifierThatCannotBeProtectedStoresNothing) {
    // No readable machine facts and no fallback hash: no device identifier, no key.
    testsupport::writeFile(root_.path() / "empty.conf", "");
    testsupport::ScopedEnv env;
    env.set("TEVLIB_SETTINGS_FILE", (root_.path() / "empty.conf").string());
    env.set("TEVLIB_FALLBACK_DEVICE_HASH", std::nullopt);
    // This root is a setting outside `env`, so it is cleared by hand below. The check in between
    // uses EXPECT, which lets the reset run even when it fails.
    platform::setMachineFactsRootForTesting(root_.path() / "no-facts");
    EXPECT_NE(manager()->SaveUserPrincipal(deviceToken("u"), "id"), kPrincipalSuccess);
    platform::setMachineFactsRootForTesting({});
    std::wstring stored;
    EXPECT_EQ(StorageManager(false).GetUserProfile(stored), kStorageNotFound);
}

TEST_F(UserPrincipalManagerTest, ProfileInformationIsProtectedWithItsKey) {
    auto m = manager();
    EXPECT_EQ(m->SaveProfileInfo("", "key"), kProfileInfoFailure);
    EXPECT_EQ(m->SaveProfileInfo("<UserData/>", ""), kProfileInfoFailure);
    std::string profile;
    EXPECT_EQ(m->GetProfileInfo(profile), kProfileInfoFailure);  // nothing stored

    // GetProfileInfo takes no key: it uses the identifier of the stored principal. The profile is
    // readable because both saves name "id-42".
    ASSERT_EQ(m->SaveUserPrincipal(deviceToken("u"), "id-42"), kPrincipalSuccess);
    ASSERT_EQ(m->SaveProfileInfo("<UserData>\xC3\xA9</UserData>", "id-42"), 0u);
    std::string stored;
    ASSERT_EQ(StorageManager(false).GetUserProfileInfo(stored), kStorageSuccess);
    EXPECT_EQ(stored.find("UserData"), std::string::npos);  // not in the clear
    EXPECT_EQ(m->GetProfileInfo(profile), 0u);
    EXPECT_EQ(profile, "<UserData>\xC3\xA9</UserData>");

    // Saved under another key: removed at its first read.
    ASSERT_EQ(m->SaveProfileInfo("<UserData/>", "other-key"), 0u);
    // The read tries "id-42" on data protected with "other-key", fails and deletes the profile, so
    // the storage check that follows finds nothing.
    EXPECT_EQ(m->GetProfileInfo(profile), kProfileInfoFailure);
    EXPECT_EQ(StorageManager(false).GetUserProfileInfo(stored), kStorageNotFound);

    EXPECT_EQ(m->RemoveProfileInfo(), kProfileInfoFailure);  // already gone
}

// Both failures look alike to the caller and differ only in what they leave. The damaged case has
// to run first, because a missing principal takes the profile with it.
TEST_F(UserPrincipalManagerTest, OnlyAMissingPrincipalDeletesTheProfile) {
    auto m = manager();
    ASSERT_EQ(m->SaveUserPrincipal(deviceToken("u"), "id-1"), kPrincipalSuccess);
    ASSERT_EQ(m->SaveProfileInfo("<UserData/>", "id-1"), 0u);
    std::string profile, stored;

    storeRecord(L"damaged");  // the principal cannot be read for now
    EXPECT_EQ(m->GetProfileInfo(profile), kProfileInfoFailure);
    EXPECT_EQ(StorageManager(false).GetUserProfileInfo(stored), kStorageSuccess);  // kept

    ASSERT_EQ(StorageManager(false).RemoveUserProfile(), kStorageSuccess);  // no principal at all
    EXPECT_EQ(m->GetProfileInfo(profile), kProfileInfoFailure);
    EXPECT_EQ(StorageManager(false).GetUserProfileInfo(stored), kStorageNotFound);
}

TEST_F(UserPrincipalManagerTest, SaveWithProfileFailsTheProfileWithoutAnIdentifier) {
    // An empty identifier is filled in for the principal but not for the profile. The principal is
    // saved even though the profile is refused, so this failure does not mean that nothing was
    // stored.
    EXPECT_EQ(manager()->SaveUserPrincipalAndProfile(deviceToken("u"), "<UserData/>", ""), kProfileInfoFailure);
    PrincipalStatus status = 99;
    EXPECT_NE(manager()->GetUserPrincipal(status), nullptr);  // the principal itself was saved
}

}  // namespace
