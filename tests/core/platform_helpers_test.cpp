/*
 * Checks small platform helpers, from thread names and folders to encryption and process launch.
 * They report through kHelperSuccess or kHelperFailure and hand results back in an output
 * argument, so tests seed that argument and look at it after a failure as well. Tests that need
 * the machine store, folders or files run on the fixture and build expected paths from its root_;
 * those about threads, UUIDs, the OS version and command-line words need no fixture.
 */
#include <gtest/gtest.h>

#include <regex>
#include <thread>

#include "core/data_protection.h"
#include "core/helper_status.h"
#include "core/known_folders.h"
#include "core/os_version.h"
#include "core/process_helpers.h"
#include "core/thread_naming.h"
#include "core/user_identity_mode.h"
#include "core/uuid_text.h"
#include "platform/key_value_store.h"
#include "platform/process.h"
#include "platform/thread_name.h"
#include "platform/user_protection.h"
#include "support/launch_probe.h"
#include "support/test_root.h"

namespace {

using namespace kesta::vor::internal;
using namespace std::chrono_literals;

class PlatformHelpers : public testsupport::HermeticTest {};

TEST(PlatformHelpersThreads, NamesCarryPrefixAndThreadId) {
    const std::string id = std::to_string(platform::currentThreadId());
    EXPECT_EQ(BuildThreadName(""), "com.kesta.vor-" + id);
    EXPECT_EQ(BuildThreadName("http"), "com.kesta.vor-http-" + id);
    // The name is set in a thread of its own, so the test's thread keeps its name; join() comes
    // before the three strings are read, which avoids a race.
    std::string idle, seen, built;
    std::thread([&] {
        built = BuildThreadName("t");
        idle = SetCurrentThreadName("t");
        seen = platform::currentThreadName();
    }).join();
    // The return value is not the name just set: it is this fixed text although the tag was "t".
    EXPECT_EQ(idle, "com.kesta.vor-null");
    // A name over the limit keeps its tail, so the thread id survives and the common prefix is
    // cut. The built name must be at least as long as the limit, or the unsigned subtraction wraps
    // and substr throws.
    EXPECT_EQ(seen, built.substr(built.size() - platform::kMaxThreadNameLength));
}

TEST_F(PlatformHelpers, UserSpecificIdentityFlagIsOnOnlyForExactlyOne) {
    // Starts as true, so the test sees that a failed read clears it and does not just leave it
    // alone.
    bool flag = true;
    EXPECT_EQ(ReadUserSpecificIdentityFlag(flag), kHelperFailure);  // no store yet
    EXPECT_FALSE(flag);

    auto store = platform::KeyValueStore::openMachine(platform::KeyValueAccess::readWrite);
    ASSERT_TRUE(store);
    // The text is compared as it stands: no trimming, no number parsing ("01") and no boolean
    // words.
    for (const char* off : {"0", "true", "01", " 1", "1 ", ""}) {
        ASSERT_EQ(store->writeText(kUserSpecificIdentityKey, kUserSpecificIdentityValue, off), 0u);
        EXPECT_EQ(ReadUserSpecificIdentityFlag(flag), kHelperFailure) << off;
        EXPECT_FALSE(flag) << off;
    }
    ASSERT_EQ(store->writeDword(kUserSpecificIdentityKey, kUserSpecificIdentityValue, 1), 0u);
    EXPECT_EQ(ReadUserSpecificIdentityFlag(flag), kHelperFailure);  // a number is not the text "1"

    // This spelling of key and value name must reach the same entry as the two constants, which
    // the read below proves. The text also takes the place of the number stored before.
    ASSERT_EQ(store->writeText("SOFTWARE\\KESTA\\IDENTITY\\USERSPECIFICIDENTITY", "enabled", "1"), 0u);
    EXPECT_EQ(ReadUserSpecificIdentityFlag(flag), kHelperSuccess);
    EXPECT_TRUE(flag);

    // The flag is true at this point, so a deleted value has to switch it off again.
    ASSERT_EQ(store->deleteValue(kUserSpecificIdentityKey, kUserSpecificIdentityValue), 0u);
    EXPECT_EQ(ReadUserSpecificIdentityFlag(flag), kHelperFailure);
    EXPECT_FALSE(flag);
}

TEST_F(PlatformHelpers, KnownFolders) {
    std::string common;
    EXPECT_EQ(GetCommonFilesFolder(common), kHelperSuccess);
    // The common and temp folders end in a slash, the roaming folder does not, so a caller
    // appending a file name needs a separator only for the last.
    EXPECT_EQ(common, (root_.path() / "machine" / "CommonFilesX86" / "Kesta").string() + "/");
    std::wstring roaming, temp;
    EXPECT_EQ(GetRoamingAppDataFolder(roaming), kHelperSuccess);
    EXPECT_EQ(roaming, (root_.path() / "data").wstring());
    EXPECT_EQ(GetTempFolder(temp), kHelperSuccess);
    EXPECT_EQ(temp, root_.temp().wstring() + L"/");
}

TEST(PlatformHelpersUuid, LowerCaseGroupsWithoutBraces) {
    std::string a, b;
    ASSERT_EQ(GenerateUuidString(a), kHelperSuccess);
    ASSERT_EQ(GenerateUuidString(b), kHelperSuccess);
    // The 4 that opens the third group and the 8, 9, a or b that opens the fourth mark a random
    // (version 4) UUID.
    EXPECT_TRUE(std::regex_match(a, std::regex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}"))) << a;
    EXPECT_NE(a, b);
}

TEST_F(PlatformHelpers, AesRoundTripsWithAnIdentifierAsKey) {
    const std::string deviceId(64, 'c');
    // 16, 24 and 32 bytes are AES key sizes, 64 is not; an identifier of that length must work as
    // a key too.
    for (const std::string& key : {deviceId, std::string(16, 'k'), std::string(24, 'k'), std::string(32, 'k')}) {
        std::string cipher, plain;
        ASSERT_EQ(AesEncrypt("profile json", key, cipher), kHelperSuccess);
        ASSERT_EQ(AesDecrypt(cipher, key, plain), kHelperSuccess);
        EXPECT_EQ(plain, "profile json");
        std::string other;
        // A wrong key may be refused or may yield other bytes, so both outcomes pass; only getting
        // the original text back fails.
        EXPECT_TRUE(AesDecrypt(cipher, key + "x", other) == kHelperFailure || other != "profile json");
    }
    std::string out = "kept";
    EXPECT_EQ(AesEncrypt("data", "", out), kHelperFailure);
    EXPECT_EQ(out, "kept");
}

TEST_F(PlatformHelpers, ProtectDataRoundTripsBothWays) {
    const std::string key(64, 'd');
    // The key encrypts directly with AES; in the other mode it is the extra entropy of the
    // per-user protection.
    for (bool useAes : {true, false}) {
        std::string blob, plain;
        ASSERT_EQ(ProtectData("identifier", key, useAes, blob), kHelperSuccess) << useAes;
        EXPECT_NE(blob, "identifier");
        ASSERT_EQ(UnprotectData(blob, key, useAes, plain), kHelperSuccess) << useAes;
        EXPECT_EQ(plain, "identifier");
    }
    std::string blob, plain;
    // Without AES a different key of the same length must be reported as a failure, not answered
    // with other bytes.
    ASSERT_EQ(ProtectData("identifier", key, false, blob), kHelperSuccess);
    EXPECT_EQ(UnprotectData(blob, std::string(64, 'e'), false, plain), kHelperFailure);  // other entropy
}

TEST_F(PlatformHelpers, ProtectDataRefusesEmptyInputBeforeTouchingTheUserKey) {
    std::string out = "kept";
    EXPECT_EQ(ProtectData("data", "", false, out), kHelperFailure);
    EXPECT_EQ(ProtectData("", "key", false, out), kHelperFailure);
    EXPECT_EQ(UnprotectData("data", "", false, out), kHelperFailure);
    EXPECT_EQ(out, "kept");
    // No key file means the empty arguments were turned down before a user key was made, so the
    // argument checks have to stay first.
    EXPECT_FALSE(std::filesystem::exists(platform::userProtectionKeyFile()));
}

TEST(PlatformHelpersOs, VersionTextIsComputedOnce) {
    OsVersionInfo info;
    ASSERT_EQ(GetOsVersionInfo(info), kHelperSuccess);
    std::string text;
    EXPECT_EQ(GetOsVersionString(text), kHelperSuccess);
    // A fixed ".1" follows the build number: 6, 1 and 7601 give "6.1.7601.1".
    EXPECT_EQ(text, std::to_string(info.majorVersion) + "." + std::to_string(info.minorVersion) + "." +
                        std::to_string(info.buildNumber) + ".1");
}

TEST_F(PlatformHelpers, CheckFileExistsOnlyForFiles) {
    testsupport::writeFile(root_.temp() / "helper", "x");
    EXPECT_EQ(CheckFileExists((root_.temp() / "helper").string()), kHelperSuccess);
    EXPECT_EQ(CheckFileExists(root_.temp().string()), kHelperFailure);
    EXPECT_EQ(CheckFileExists((root_.temp() / "missing").string()), kHelperFailure);
    EXPECT_EQ(CheckFileExists(""), kHelperFailure);
    // The byte 0xFF occurs nowhere in valid UTF-8; such a path must give a failure, not an
    // exception.
    EXPECT_EQ(CheckFileExists("\xFF"), kHelperFailure);
}

TEST(PlatformHelpersCommandLine, QuotingOfAWordIsUndone) {
    // Backslashes are special only in front of a quote: in a\\"b" the pair becomes one backslash
    // and the quote opens a quoted part, giving a\b. Inside quotes a doubled quote stands for one.
    const std::pair<std::wstring, std::wstring> cases[] = {
        {L"--signout", L"--signout"},
        {L"--filepath=\"/tmp/a b.xml\"", L"--filepath=/tmp/a b.xml"},
        {L"C:\\dir\\file", L"C:\\dir\\file"},
        {L"a\\\"b", L"a\"b"},
        {L"a\\\\\"b\"", L"a\\b"},
        {L"\"say \"\"hi\"\"\"", L"say \"hi\""},
        {L"", L""},
    };
    for (const auto& [word, argument] : cases) EXPECT_EQ(CommandLineWordToArgument(word), argument);
}

TEST_F(PlatformHelpers, LaunchProcessPassesTheModeSwitchAsAnArgument) {
    testsupport::LaunchProbe probe(root_.path());
    // The space in the path makes the quotes necessary; the script must still get the path as one
    // argument without them.
    const std::string xml = (root_.temp() / "abc def").string();
    auto start = std::chrono::steady_clock::now();
    ASSERT_EQ(LaunchProcess(probe.script.wstring(),
                            {L"--updateidentity", L"--filepath=\"" + std::filesystem::path(xml).wstring() + L"\""}),
              kHelperSuccess);
    // The launch returns while the script is still running: the time stays short and the done file
    // is not there yet.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 1500ms);
    EXPECT_FALSE(std::filesystem::exists(probe.done));
    ASSERT_TRUE(probe.waitFor(probe.record));
    // The script's record ends with its working directory, which it takes over from this process.
    EXPECT_EQ(probe.recordedLines(),
              (std::vector<std::string>{probe.script.string(), "[--updateidentity]", "[--filepath=" + xml + "]",
                                        std::filesystem::current_path().string()}));
    EXPECT_EQ(LaunchProcess((root_.path() / "missing").wstring(), {L"--signout"}), kHelperFailure);
    // Waits for the script to end, so it is not still running when the fixture goes away.
    ASSERT_TRUE(probe.waitFor(probe.done));
}

}  // namespace
