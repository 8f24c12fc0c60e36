// The synchronous exports on the stored accounts and profile and on the
// remembered proxy pair, driven through the C interface.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "api/export_checks.h"
#include "platform/credential_store.h"
#include "storage/secure_store_bridge.h"
#include "storage/voru_test_support.h"
#include "support/loaded_library.h"
#include "support/log_reader.h"
#include "tevlib.h"

namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::Not;

// A device token whose payload names its user, as the principal store reads it.
constexpr char kDeviceToken[] = "eyJhbGciOiJub25lIn0.eyJ1c2VyX2lkIjoidXNlci0xIn0.sig";
// Carries userId, access_token and refresh_token, the three values without which a store is
// refused.
constexpr char kProfile[] =
    R"({"userId":"user-1","name":"Ann Lee","email":"ann@x.test","access_token":"AT-1","refresh_token":"RT-1"})";

// Adds two helpers to the open session: one stores through the Ex export, the other turns a
// returned buffer into a string. Tests that need the principal saved call the plain export
// directly.
class LocalStoreExports : public exportcheck::SessionExports {
protected:
    // Defaults cover the token and the identifier, so a table of profiles can vary the profile
    // alone.
    int storeEx(const char* profile, const char* token = "DT-1", const char* id = "ID-1") {
        return TEV_FN(lib_, TEV_storeDeviceTokenAndUserProfileEx)(ref_, "client-1", token, id, profile);
    }
    // The text of a returned buffer, given back at once.
    std::string take(char*& buffer) {
        // The text is copied before the buffer is released, and a null buffer reads as empty,
        // because a string cannot be built from a null pointer.
        std::string text = buffer ? buffer : "";
        TEV_FN(lib_, TEV_releaseData)(ref_, 0, &buffer);
        return text;
    }

};

// The profile is protected under the stored principal's identifier, so it is
// read back after the plain store, which saves the principal too.
TEST_F(LocalStoreExports, AStoredProfileIsReadBackEveryWay) {
    ASSERT_EQ(TEV_FN(lib_, TEV_storeDeviceTokenAndUserProfile)(ref_, "client-1", kDeviceToken, "ID-1", kProfile),
              USER_AUTH_SUCCESS);
    char* out = nullptr;
    ASSERT_EQ(TEV_FN(lib_, TEV_fetchUserProfileData)(ref_, "user-1", &out), USER_AUTH_SUCCESS);
    const std::string profile = take(out);
    EXPECT_THAT(profile, HasSubstr("<UserID>user-1</UserID>"));
    EXPECT_THAT(profile, HasSubstr("<Name>Ann Lee</Name>"));
    // Looks for the element's name and, in the next line, for the token itself, so the token would
    // be noticed under another name too.
    EXPECT_THAT(profile, Not(HasSubstr("DeviceToken")));
    EXPECT_THAT(profile, Not(HasSubstr(kDeviceToken)));

    ASSERT_EQ(TEV_FN(lib_, TEV_fetchDefaultUserInfoForClientId)(ref_, "client-1", &out), USER_AUTH_SUCCESS);
    // Looking up by client must give the very same text as looking up by user, not merely the same
    // user.
    EXPECT_EQ(take(out), profile);

    ASSERT_EQ(TEV_FN(lib_, TEV_fetchAccounts)(ref_, "client-1", &out), USER_AUTH_SUCCESS);
    const std::string accounts = take(out);
    // rfind with position 0 can match only at the start, which makes this a prefix test.
    EXPECT_EQ(accounts.rfind("<UserAccounts>", 0), 0u) << accounts;
    EXPECT_THAT(accounts, HasSubstr("<UserID>user-1</UserID>"));
}

// Bytes EF 01 BF BF: taken byte by byte, dropping 01 would leave EF BF BF,
// which is U+FFFF and no XML; the profile then could not be read back.
TEST_F(LocalStoreExports, AProfileWithTextXmlCannotCarryIsStoredReadably) {
    const std::string profile = R"({"userId":"user-1","name":"Ann )" "\xEF\x01\xBF\xBF" R"( Lee\u0002",)"
                                R"("access_token":"AT-1","refresh_token":"RT-1"})";
    ASSERT_EQ(TEV_FN(lib_, TEV_storeDeviceTokenAndUserProfile)(ref_, "client-1", kDeviceToken, "ID-1",
                                                                profile.c_str()),
              USER_AUTH_SUCCESS);
    // The second round shows that reading leaves the stored profile readable.
    for (int read = 0; read < 2; ++read) {
        char* out = nullptr;
        ASSERT_EQ(TEV_FN(lib_, TEV_fetchUserProfileData)(ref_, "user-1", &out), USER_AUTH_SUCCESS) << read;
        const std::string stored = take(out);
        // Only the text around the bytes is checked; what may stand in their place is left open.
        EXPECT_THAT(stored, HasSubstr("<Name>Ann "));
        EXPECT_THAT(stored, HasSubstr(" Lee</Name>"));
        EXPECT_THAT(stored, Not(HasSubstr("\xEF\xBF\xBF")));
    }
}

// Needs a store without a profile when it starts. The two exports report that same state with
// different codes, and neither touches the output pointer.
TEST_F(LocalStoreExports, WithoutAStoredProfileNothingIsHandedOut) {
    char* out = nullptr;
    EXPECT_EQ(TEV_FN(lib_, TEV_fetchDefaultUserInfoForClientId)(ref_, "client-1", &out),
              TEV_ERROR_DEFAULT_USER_FOR_CLIENTID_NOT_PRESENT);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(TEV_FN(lib_, TEV_fetchUserProfileData)(ref_, "user-1", &out), TEV_ERROR_IN_READ_USER_DATA);
    EXPECT_EQ(out, nullptr);
}

// The first three rows each lack one of the required values. The fourth has all three and is still
// refused, because its error member decides and gives TEV_ERROR_INVALID_GRANT. Text that is not
// JSON gives the general failure.
TEST_F(LocalStoreExports, AProfileWithoutItsTokensIsRefusedAndNothingStored) {
    struct Case {
        const char* profile;
        int status;
    };
    const Case cases[] = {
        {R"({"userId":"u","access_token":"a"})", TEV_ERROR_INVALID_ARGUMENTS},
        {R"({"userId":"u","refresh_token":"r"})", TEV_ERROR_INVALID_ARGUMENTS},
        {R"({"access_token":"a","refresh_token":"r"})", TEV_ERROR_INVALID_ARGUMENTS},
        {R"({"error":"invalid_grant","userId":"u","access_token":"a","refresh_token":"r"})", TEV_ERROR_INVALID_GRANT},
        {"not json", TEV_ERROR_FAILURE},
    };
    for (const Case& c : cases) EXPECT_EQ(storeEx(c.profile), c.status) << c.profile;
    char* out = nullptr;
    // User "u" occurs in four of the refused profiles, so a partly stored one would be found here.
    EXPECT_EQ(TEV_FN(lib_, TEV_fetchUserProfileData)(ref_, "u", &out), TEV_ERROR_IN_READ_USER_DATA);
}

TEST_F(LocalStoreExports, OnlyThePlainStoreSavesThePrincipalAndStartsTheHelper) {
    // The helper is in place before the first store, so that an unwanted start would leave a
    // trace.
    const fs::path helper = vorutest::installHelper(vorutest::wqnFolder());
    // Uses the full token instead of the default "DT-1"; otherwise a missing principal could be
    // put down to a token that cannot be read.
    ASSERT_EQ(storeEx(kProfile, kDeviceToken), USER_AUTH_SUCCESS);
    EXPECT_TRUE(vorutest::staysUnstarted(helper));
    std::string token, id;
    // Any result other than 0 means that no principal was read.
    EXPECT_NE(getPrincipalFromSecureStore(getSecureStoreMutex(), token, id), 0);

    // "ID-2" differs from the "ID-1" that storeEx passes, so the identifier read back tells which
    // store wrote it.
    ASSERT_EQ(TEV_FN(lib_, TEV_storeDeviceTokenAndUserProfile)(ref_, "client-1", kDeviceToken, "ID-2", kProfile),
              USER_AUTH_SUCCESS);
    // The export can return before the helper has left its record, hence the wait.
    auto record = vorutest::waitForRecord(helper);
    ASSERT_TRUE(record);
    // Guards the access to args[1] in the next line.
    ASSERT_GE(record->args.size(), 2u);
    EXPECT_EQ(record->args[1], "--updateidentity");
    EXPECT_THAT(record->document, HasSubstr(kDeviceToken));
    EXPECT_THAT(record->document, HasSubstr("user-1"));
    EXPECT_EQ(getPrincipalFromSecureStore(getSecureStoreMutex(), token, id), 0);
    EXPECT_EQ(token, kDeviceToken);
    EXPECT_EQ(id, "ID-2");
}

// Each row spoils one argument and keeps the others usable, so the log line shows which check
// refused the call.
TEST_F(LocalStoreExports, ArgumentsAreCheckedInOrder) {
    char* out = nullptr;
    // Not 0, so it passes the check for a missing reference and fails only when the session is
    // looked up. The two failures have different log lines.
    const TEVRef unknown = 0x4321;
    auto accounts = TEV_FN(lib_, TEV_fetchAccounts);
    auto defaultUser = TEV_FN(lib_, TEV_fetchDefaultUserInfoForClientId);
    auto profile = TEV_FN(lib_, TEV_fetchUserProfileData);
    auto store = TEV_FN(lib_, TEV_storeDeviceTokenAndUserProfile);
    // The level is part of the contract. TEV_fetchAccounts logs at WARN throughout; the other
    // exports log a bad argument at INFO and a failed lookup at WARN. The Ex export reports its
    // failed lookup under the plain export's name.
    const exportcheck::Case cases[] = {
        {"accounts, no ref", 2, "WARN", "Invalid argument TEV_Ref while invoking TEV_fetchAccounts",
         [&] { return accounts(0, "c", &out); }},
        {"accounts, unknown ref", 2, "WARN", "Failed to get SharedObject while invoking TEV_fetchAccounts",
         [&] { return accounts(unknown, "c", &out); }},
        {"accounts, no client", 2, "WARN", "Invalid argument inClientID while invoking TEV_fetchAccounts",
         [&] { return accounts(ref_, "", &out); }},
        {"accounts, no output", 2, "WARN", "Invalid argument outAccounts while invoking TEV_fetchAccounts",
         [&] { return accounts(ref_, "c", nullptr); }},
        {"default, no ref", 2, "INFO", "Invalid argument inRef to fetchDefaultUserInfoForClientId...",
         [&] { return defaultUser(0, "c", &out); }},
        {"default, unknown ref", 2, "WARN", "Failed to get SharedObject while invoking TEV_fetchDefaultUserInfoForClientId",
         [&] { return defaultUser(unknown, "c", &out); }},
        {"default, no client", 2, "INFO", "Invalid argument inClientId to fetchDefaultUserInfoForClientId...",
         [&] { return defaultUser(ref_, nullptr, &out); }},
        {"default, no output", 2, "INFO", "Invalid argument outUserData to fetchDefaultUserInfoForClientId...",
         [&] { return defaultUser(ref_, "c", nullptr); }},
        {"profile, no ref", 2, "INFO", "Invalid argument inRef to TEV_fetchUserProfileData...",
         [&] { return profile(0, "u", &out); }},
        {"profile, no user", 2, "INFO", "Invalid argument UserGuid to TEV_fetchUserProfileData...",
         [&] { return profile(ref_, "", &out); }},
        {"profile, no output", 2, "INFO", "Invalid argument outUserData to TEV_fetchUserProfileData...",
         [&] { return profile(ref_, "u", nullptr); }},
        {"store, no ref", 2, "INFO", "Invalid argument inRef to storeDeviceTokenAndUserProfile...",
         [&] { return store(0, "c", "t", "d", kProfile); }},
        {"store, unknown ref", 2, "WARN", "Failed to get SharedObject while invoking TEV_storeDeviceTokenAndUserProfile",
         [&] { return store(unknown, "c", "t", "d", kProfile); }},
        {"store, no client", 2, "INFO", "Invalid argument inClientId to storeDeviceTokenAndUserProfile...",
         [&] { return store(ref_, "", "t", "d", kProfile); }},
        {"store, no token", 2, "INFO", "Invalid argument inDeviceToken to storeDeviceTokenAndUserProfile...",
         [&] { return store(ref_, "c", nullptr, "d", kProfile); }},
        {"store, no id", 2, "INFO", "Invalid argument inDeviceID to storeDeviceTokenAndUserProfile...",
         [&] { return store(ref_, "c", "t", "", kProfile); }},
        {"store, no profile", 2, "INFO", "Invalid argument inUserProfileData to storeDeviceTokenAndUserProfile...",
         [&] { return store(ref_, "c", "t", "d", ""); }},
        {"store ex, unknown ref", 2, "WARN",
         "Failed to get SharedObject while invoking TEV_storeDeviceTokenAndUserProfile",
         [&] { return TEV_FN(lib_, TEV_storeDeviceTokenAndUserProfileEx)(unknown, "c", "t", "d", kProfile); }},
    };
    // The pointer goes in by reference, so the helper sees any value that one of the calls puts
    // into it.
    exportcheck::expectChecks(cases, out);
}

// Saves back to back outrun the checkpoint thread, and a user resetting their
// data meanwhile gives it another file: the WAL stays within a bound anyway.
TEST_F(LocalStoreExports, SavesBackToBackKeepTheWalBoundedThroughAStoreRemade) {
    constexpr std::uintmax_t kBound = 12u << 20;
    const std::string profile = std::string(kProfile).insert(1, "\"notes\":\"" + std::string(20000, 'n') + "\",");
    const fs::path db = platform::userCredentialStorePath();
    const fs::path wal = db.string() + "-wal";
    std::uintmax_t longest = 0;
    for (int i = 1; i <= 300; ++i) {
        ASSERT_EQ(storeEx(profile.c_str(), kDeviceToken), USER_AUTH_SUCCESS) << i;
        std::error_code ec;
        if (i == 100)
            for (const char* suffix : {"", "-wal", "-shm"}) fs::remove(db.string() + suffix, ec);
        longest = std::max(longest, fs::exists(wal) ? fs::file_size(wal) : 0);
    }
    EXPECT_LE(longest, kBound);
}

// Setting the pair takes no session reference: the values are remembered outside the sessions and
// picked up by one created later.
TEST_F(LocalStoreExports, RememberedProxyCredentialsReachNewSessions) {
    auto setProxy = TEV_FN(lib_, TEV_setProxyCredentials);
    testsupport::LogCursor log;
    // A null password and an empty user name are refused, while an empty password is accepted
    // further down.
    EXPECT_EQ(setProxy("proxy-user", nullptr), TEV_ERROR_INVALID_ARGUMENTS);
    EXPECT_EQ(setProxy("", "p"), TEV_ERROR_INVALID_ARGUMENTS);
    EXPECT_THAT(log.newMessages("WARN"), ::testing::Contains("invalid arguments to TEV_setProxyCredentials"));
    ASSERT_EQ(setProxy("proxy-user", "s3cret!"), USER_AUTH_SUCCESS);

    // Opened after the pair was set; the fixture's own session is older and would not show whether
    // new ones receive it.
    TEVRef fresh = TEV_FN(lib_, TEV_createRef)(&context_, 0);
    ASSERT_NE(fresh, 0u);
    char* out = nullptr;
    ASSERT_EQ(TEV_FN(lib_, TEV_getProxyCredentialsFromTEVLibSession)(fresh, &out), USER_AUTH_SUCCESS);
    // Both values come back Base64-encoded. The 7 bytes of "s3cret!" make two groups of three and
    // one byte over, which gives 12 characters ending in "==".
    EXPECT_STREQ(out, "<ProxyCredentials><proxyUsername>cHJveHktdXNlcg==</proxyUsername>"
                      "<proxyPassword>czNjcmV0IQ==</proxyPassword></ProxyCredentials>");
    // The buffer goes back first, because releasing it takes the reference of a session that is
    // still open.
    TEV_FN(lib_, TEV_releaseData)(fresh, 0, &out);
    TEV_FN(lib_, TEV_releaseRef)(&fresh);

    // An empty password is stored as such; a session then has nothing to encode.
    ASSERT_EQ(setProxy("proxy-user", ""), USER_AUTH_SUCCESS);
    fresh = TEV_FN(lib_, TEV_createRef)(&context_, 0);
    // Storing the empty password succeeded, so the failure appears only when the session is asked
    // for the pair.
    EXPECT_EQ(TEV_FN(lib_, TEV_getProxyCredentialsFromTEVLibSession)(fresh, &out), TEV_ERROR_FAILURE);
    TEV_FN(lib_, TEV_releaseRef)(&fresh);
    const std::string logged = testsupport::readFile(fs::path(std::getenv("TMPDIR")) / "Zolan.log");
    EXPECT_EQ(logged.find("s3cret"), std::string::npos);
}

}  // namespace
