/*
 * Derives the device and user hashes from staged machine facts and compares them with digests
 * computed here. The fixture points the fact reader at a folder in the test root and replaces
 * system calls, so the results do not depend on the machine running the tests. Both are
 * process-wide and are put back after each test. The cases go from complete facts through missing
 * ones, where a configured fallback steps in, to a fallback that is itself unusable.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "core/helper_status.h"
#include "core/machine_identity.h"
#include "platform/digest.h"
#include "platform/machine_facts.h"
#include "platform/unix/syscalls.h"
#include "support/scoped_env.h"
#include "support/fake_machine_facts.h"
#include "support/test_root.h"

namespace {

using testsupport::noSuchUser;
using testsupport::unameFails;
using testsupport::unameX86;
using testsupport::userAlice;

using namespace kesta::vor::internal;

// Has the accepted form, 64 lower-case hex digits, and cannot be mistaken for a computed hash.
const std::string kFallback(64, 'a');

std::wstring sha256Hex(const std::string& s) {
    const std::string raw = platform::digest(platform::DigestAlgorithm::sha256, s).value();
    std::wstring hex;
    for (unsigned char b : raw) {
        // The high half of the byte comes first: 0x4f gives "4f".
        hex.push_back(L"0123456789abcdef"[b >> 4]);
        hex.push_back(L"0123456789abcdef"[b & 15]);
    }
    return hex;
}

class PlatformHelpersIdentity : public testsupport::HermeticTest {
protected:
    PlatformHelpersIdentity() {
        platform::setMachineFactsRootForTesting(facts_);
        // Fixes the reported machine type, so the processor facts are handled alike on every build
        // machine.
        platform::unix_sys::sysCalls().uname = &unameX86;
        env_.set("TEVLIB_FALLBACK_DEVICE_HASH", kFallback);
    }
    ~PlatformHelpersIdentity() override {
        platform::setMachineFactsRootForTesting({});
        platform::unix_sys::resetSysCalls();
    }
    void readableFacts(const std::string& serial) {
        testsupport::writeFile(facts_ / "proc/cpuinfo", "processor : 0\ncpu family : 6\nmodel : 158\nstepping : 13\n");
        std::filesystem::create_directories(facts_ / "sys/block/nvme0n1/device");
        testsupport::writeFile(facts_ / "sys/block/nvme0n1/device/serial", serial + "\n");
    }
    std::filesystem::path facts_ = root_.path() / "facts";
    testsupport::ScopedEnv env_;
};

TEST_F(PlatformHelpersIdentity, DeviceHashFromReadableFacts) {
    readableFacts("  S4EWNX0N123456  ");
    std::wstring info, serial, hash;
    ASSERT_TRUE(GetSystemInfoString(info));
    // The last part packs model and stepping into one number: 158 * 256 + 13 = 40461.
    EXPECT_EQ(info, L"9.6." + std::to_wstring((158 << 8) | 13));
    ASSERT_TRUE(GetPhysicalDriveSerial(serial));
    // The padding around the serial and the newline after it are stripped.
    EXPECT_EQ(serial, L"S4EWNX0N123456");
    EXPECT_EQ(GetDeviceHash(hash), kHelperSuccess);
    // The hashed text is the system info, a dot and the trimmed serial.
    EXPECT_EQ(hash, sha256Hex("9.6.40461.S4EWNX0N123456"));
}

TEST_F(PlatformHelpersIdentity, AllBlankSerialIsStillASerial) {
    readableFacts("    ");
    std::wstring serial = L"old";
    // A serial file with nothing but blanks counts as found: the result is true and the old text
    // is replaced by an empty one. A missing serial file is a different case, shown in the next
    // test.
    EXPECT_TRUE(GetPhysicalDriveSerial(serial));
    EXPECT_EQ(serial, L"");
}

TEST_F(PlatformHelpersIdentity, UnreadableFactsGiveTheFallbackSetting) {
    struct Case {
        const char* name;
        bool cpu;
        bool disk;
        bool serial;
    };
    for (const Case& c : {Case{"nothing readable", false, false, false}, Case{"no disk", true, false, false},
                          Case{"disk without serial", true, true, false}, Case{"no processor", false, true, true}}) {
        // Each case starts from an empty tree; otherwise facts of the case before would fill the
        // gap being tested.
        std::filesystem::remove_all(facts_);
        if (c.cpu) testsupport::writeFile(facts_ / "proc/cpuinfo", "cpu family : 6\nmodel : 1\nstepping : 1\n");
        if (c.disk) std::filesystem::create_directories(facts_ / "sys/block/sda/device");
        if (c.serial) testsupport::writeFile(facts_ / "sys/block/sda/device/serial", "X\n");
        std::wstring hash;
        EXPECT_EQ(GetDeviceHash(hash), kHelperSuccess) << c.name;
        // One missing fact is enough for the whole fallback. Nothing is hashed from the facts that
        // remain, and the call still reports success.
        EXPECT_EQ(hash, std::wstring(kFallback.begin(), kFallback.end())) << c.name;
    }
}

TEST_F(PlatformHelpersIdentity, ABrokenFallbackSettingIsNoHash) {
    // The first two are too short. The third has 64 hex digits but in upper case, so the length
    // alone does not make a value acceptable.
    for (const char* bad : {"ABCDEF", "too short", "0123456789ABCDEF0123456789ABCDEF0123456789ABCDEF0123456789ABCDEF"}) {
        env_.set("TEVLIB_FALLBACK_DEVICE_HASH", bad);
        std::wstring hash = L"old";
        EXPECT_EQ(GetDeviceHash(hash), kHelperFailure) << bad;
        // This failure clears the output, unlike that of the user hash below, which leaves it
        // alone.
        EXPECT_EQ(hash, L"");
    }
}

TEST_F(PlatformHelpersIdentity, UserHashFromTheAccountThenTheLoginName) {
    std::wstring hash;
    platform::unix_sys::sysCalls().getpwuid_r = &userAlice;
    EXPECT_EQ(GetUserIdentifierHash(hash), kHelperSuccess);
    EXPECT_EQ(hash, sha256Hex("alice"));
    EXPECT_EQ(hash.size(), 64u);

    // Without an account entry the login name from the environment is hashed instead.
    platform::unix_sys::sysCalls().getpwuid_r = &noSuchUser;
    env_.set("USER", "bob");
    EXPECT_EQ(GetUserIdentifierHash(hash), kHelperSuccess);
    EXPECT_EQ(hash, sha256Hex("bob"));

    env_.unset("USER");
    // Both names have to go, or the one left over could still supply a user.
    env_.unset("LOGNAME");
    hash = L"kept";
    EXPECT_EQ(GetUserIdentifierHash(hash), kHelperFailure);
    EXPECT_EQ(hash, L"kept");
}

}  // namespace
