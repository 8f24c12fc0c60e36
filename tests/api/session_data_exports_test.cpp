// The synchronous exports on a session's own data, driven through the C interface.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "api/export_checks.h"
#include "storage/voru_test_support.h"
#include "support/loaded_library.h"
#include "support/log_reader.h"
#include "support/scoped_env.h"
#include "tevlib.h"

namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;

// Calls the exports through the library handle lib_ on the inherited session ref_. The wrappers
// keep the resolved function and its argument order in one place.
class SessionDataExports : public exportcheck::SessionExports {
protected:
    int setProxy(TEVRef ref, const char* user, const char* password, bool remember = false) {
        return TEV_FN(lib_, TEV_setProxyCredentialsInTEVLibSession)(ref, user, password, remember);
    }
    int getProxy(TEVRef ref, char** out) { return TEV_FN(lib_, TEV_getProxyCredentialsFromTEVLibSession)(ref, out); }
    int release(TEVRef ref, int kind, char** data) { return TEV_FN(lib_, TEV_releaseData)(ref, kind, data); }

    // Not zero, yet no session is registered under it: it passes the check for a missing handle
    // and fails only at the lookup.
    const TEVRef unknown_ = 0x1234;
};

// One session goes through three states: no credentials, a user with an empty password, and a
// complete pair. Each later set replaces what the earlier one stored.
TEST_F(SessionDataExports, ProxyCredentialsOfASessionComeBackAsADocument) {
    char* out = nullptr;
    testsupport::LogCursor empty;
    EXPECT_EQ(getProxy(ref_, &out), TEV_ERROR_FAILURE);  // nothing to encode
    // The cursor was opened just before the call, and back() picks the last warning, so earlier
    // warnings of the same call would not disturb the check.
    EXPECT_EQ(empty.newMessages("WARN").back(),
              "Failed to encode username in base 64 in getProxyCredentialsInTEVLibSession");
    // A failed call must leave the output null, so the caller has nothing to release.
    EXPECT_EQ(out, nullptr);

    ASSERT_EQ(setProxy(ref_, "user", ""), USER_AUTH_SUCCESS);  // an empty password is taken ...
    testsupport::LogCursor noPassword;
    EXPECT_EQ(getProxy(ref_, &out), TEV_ERROR_FAILURE);  // ... but cannot be encoded
    EXPECT_EQ(noPassword.newMessages("WARN").back(),
              "Failed to encode password in base 64 in getProxyCredentialsInTEVLibSession");

    testsupport::LogCursor log;
    ASSERT_EQ(setProxy(ref_, "user", "pa ss&"), USER_AUTH_SUCCESS);
    ASSERT_EQ(getProxy(ref_, &out), USER_AUTH_SUCCESS);
    ASSERT_NE(out, nullptr);
    // Both values travel as base64, so the "&" in the password needs no XML escaping. The 4 bytes
    // of "user" give 8 characters with two padding signs; the 6 bytes of "pa ss&" divide evenly by
    // 3 and give 8 without padding.
    EXPECT_STREQ(out,
                 "<ProxyCredentials><proxyUsername>dXNlcg==</proxyUsername>"
                 "<proxyPassword>cGEgc3Mm</proxyPassword></ProxyCredentials>");
    EXPECT_EQ(release(ref_, 0, &out), USER_AUTH_SUCCESS);
    // The export takes the address of the caller's pointer so that it can clear it after freeing.
    EXPECT_EQ(out, nullptr);
    // The comparison is exact and ordered: one set, one get and one release since the cursor, with
    // no other INFO line between them.
    EXPECT_THAT(log.newMessages("INFO"),
                ElementsAre("Performing setProxyCredentialsInTEVLibSession...",
                            "Saved proxyCredentials in TEVLib session in TEV_setProxyCredentialsInTEVLibSession...",
                            "Performing getProxyCredentialsInTEVLibSession...",
                            "Retreived data successfully from TEVLib's session in "
                            "TEV_getProxyCredentialsFromTEVLibSession...",
                            "Performing releaseData..."));
    // The search runs over the text of the log file rather than the INFO lines compared above, so
    // a line of another level would be caught too.
    const std::string logged = testsupport::readFile(fs::path(std::getenv("TMPDIR")) / "Zolan.log");
    EXPECT_EQ(logged.find("cGEgc3Mm"), std::string::npos);  // the encoded password is never logged
}

// Each row but the valid one spoils a single argument and keeps the others usable, so the logged
// message shows which check answered.
TEST_F(SessionDataExports, ArgumentsAreCheckedInOrder) {
    char* out = nullptr;
    auto setDefault = TEV_FN(lib_, TEV_setUserAsDefaultForClientId);
    auto deviceId = TEV_FN(lib_, TEV_getDeviceID);
    // A row holds its name, the expected result, the log level, the expected message and the call.
    // The "default, valid" row passes every argument check and ends with 63, because the session
    // has no records for that user.
    const exportcheck::Case cases[] = {
        {"set, no ref", 2, "INFO", "Invalid argument inRef to setProxyCredentialsInTEVLibSession...",
         [&] { return setProxy(0, "u", "p"); }},
        {"set, unknown ref", 2, "WARN",
         "Failed to get SharedObject while invoking setProxyCredentialsInTEVLibSession",
         [&] { return setProxy(unknown_, "u", "p"); }},
        {"set, no user", 2, "INFO", "Invalid argument inProxyUsername to setProxyCredentialsInTEVLibSession...",
         [&] { return setProxy(ref_, "", "p"); }},
        {"set, null password", 2, "INFO", "Invalid argument inProxyPassword to setProxyCredentialsInTEVLibSession...",
         [&] { return setProxy(ref_, "u", nullptr); }},
        {"get, no ref", 2, "INFO", "Invalid argument inRef to getProxyCredentialsInTEVLibSession...",
         [&] { return getProxy(0, &out); }},
        {"get, unknown ref", 2, "WARN",
         "Failed to get SharedObject while invoking getProxyCredentialsFromTEVLibSession",
         [&] { return getProxy(unknown_, &out); }},
        {"get, no output", 2, "INFO", "Invalid argument outProxyData to getProxyCredentialsInTEVLibSession...",
         [&] { return getProxy(ref_, nullptr); }},
        {"release, no ref", 2, "WARN", "Invalid argument TEV_Ref while invoking TEV_releaseData",
         [&] { return release(0, 0, &out); }},
        {"release, no pointer", 2, "WARN", "Invalid argument inTEVLibData while invoking TEV_releaseData",
         [&] { return release(ref_, 0, nullptr); }},
        {"default, no ref", 2, "WARN", "Invalid argument TEV_Ref while invoking TEV_setUserAsDefaultForClientId",
         [&] { return setDefault(0, "u", "c"); }},
        {"default, unknown ref", 2, "WARN",
         "Failed to get SharedObject while invoking TEV_setUserAsDefaultForClientId",
         [&] { return setDefault(unknown_, "u", "c"); }},
        {"default, no user", 2, "WARN",
         "Invalid argument inUserAccountGuid while invoking TEV_setUserAsDefaultForClientId",
         [&] { return setDefault(ref_, "", "c"); }},
        {"default, no client", 2, "WARN",
         "Invalid argument inClientId while invoking TEV_setUserAsDefaultForClientId",
         [&] { return setDefault(ref_, "u", nullptr); }},
        {"default, valid", 63, "INFO",
         "user records for the particular user are not present in rlq db in TEV_setUserAsDefaultForClientId",
         [&] { return setDefault(ref_, "u", "c"); }},
        {"device id, no ref", 2, "INFO", "Invalid argument inRef to getDeviceID...",
         [&] { return deviceId(0, &out); }},
        {"device id, unknown ref", 2, "WARN", "Failed to get SharedObject while invoking TEV_getDeviceID",
         [&] { return deviceId(unknown_, &out); }},
        {"device id, no output", 2, "INFO", "Invalid argument outDeviceID to getDeviceID...",
         [&] { return deviceId(ref_, nullptr); }},
    };
    // The lambdas refer to locals of this test by reference, so they have to run before it
    // returns.
    exportcheck::expectChecks(cases, out);
}

TEST_F(SessionDataExports, ReleaseDataFreesOnlyTheFourKindsAndOnlyOnce) {
    ASSERT_EQ(setProxy(ref_, "u", "p"), USER_AUTH_SUCCESS);
    char* out = nullptr;
    ASSERT_EQ(getProxy(ref_, &out), USER_AUTH_SUCCESS);
    // Remembers the address, so the loop can show that a refused kind neither frees nor clears the
    // pointer. If it were cleared, the buffer could no longer be released below.
    char* const handedOut = out;
    // 4 and -1 lie directly outside the accepted kinds, and 100 lies far outside. All three answer
    // success, so the result alone does not tell a caller whether anything was freed.
    for (int kind : {4, -1, 100}) {
        EXPECT_EQ(release(ref_, kind, &out), USER_AUTH_SUCCESS) << kind;
        EXPECT_EQ(out, handedOut) << kind;
    }
    // The same sort of document is released with kind 0 in another test, so the kind does not have
    // to match the export that produced the buffer.
    EXPECT_EQ(release(ref_, 3, &out), USER_AUTH_SUCCESS);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(release(ref_, 3, &out), USER_AUTH_SUCCESS);  // the second call finds nothing to free
    // The handle is checked for zero only, not looked up.
    char* none = nullptr;
    EXPECT_EQ(release(unknown_, 0, &none), USER_AUTH_SUCCESS);
}

// The failing half has to come first, because the helper library stays installed once it has been
// put in place.
TEST_F(SessionDataExports, TheDeviceIdentifierComesFromTheHelperLibrary) {
    auto getDeviceID = TEV_FN(lib_, TEV_getDeviceID);
    char* out = nullptr;
    testsupport::LogCursor missing;
    EXPECT_EQ(getDeviceID(ref_, &out), TEV_ERROR_DEVICE_ID_NOT_PRESENT);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(missing.newMessages("WARN").back(), "Failed to get deviceId from local store...");

    // Installed between two calls on the same session: the second call succeeds, so the earlier
    // failure is not remembered.
    vorutest::installHelperLibrary(vorutest::wqnFolder());
    testsupport::LogCursor found;
    ASSERT_EQ(getDeviceID(ref_, &out), USER_AUTH_SUCCESS);
    EXPECT_STREQ(out, "machine-1234");
    EXPECT_EQ(found.newMessages("INFO").back(), "Retreived data successfully in TEV_getDeviceID...");
    // The identifier is a buffer owned by the caller, like the proxy document, and goes back
    // through the same release export.
    EXPECT_EQ(release(ref_, 0, &out), USER_AUTH_SUCCESS);
}

}  // namespace
