/*
 * Builds device identifiers from known machine facts and checks how they are put together, cached
 * and refused. The fixture points the library at its own facts directory and replaces the uname
 * and getpwuid_r hooks, so the hashes come from fixed input. The hooks, the facts root and the
 * identifier cache all outlive a single test, so they are set before each test body and reset
 * after it.
 */
#include <gtest/gtest.h>

#include "core/machine_identity.h"
#include "platform/machine_facts.h"
#include "platform/unix/syscalls.h"
#include "storage/device_identifier.h"
#include "support/fake_machine_facts.h"
#include "support/scoped_env.h"
#include "support/test_root.h"

namespace {

using namespace kesta::vor::internal;

// Identifiers from known machine facts: a processor, a disk serial and the
// account "alice".
class DeviceIdentifiers : public testsupport::HermeticTest {
protected:
    DeviceIdentifiers() {
        // An identifier cached by an earlier test in the same process would hide the facts written
        // below.
        ResetDeviceIdentifierCacheForTesting();
        platform::setMachineFactsRootForTesting(facts_);
        platform::unix_sys::sysCalls().uname = &testsupport::unameX86;
        platform::unix_sys::sysCalls().getpwuid_r = &testsupport::userAlice;
        writeFacts("S4EWNX0N123456");
    }
    ~DeviceIdentifiers() override {
        platform::setMachineFactsRootForTesting({});
        platform::unix_sys::resetSysCalls();
        ResetDeviceIdentifierCacheForTesting();
    }
    // A second call overwrites the serial and so changes the device hash, which the caching test
    // relies on.
    void writeFacts(const std::string& serial) {
        testsupport::writeFile(facts_ / "proc/cpuinfo", "processor : 0\ncpu family : 6\nmodel : 158\nstepping : 13\n");
        std::filesystem::create_directories(facts_ / "sys/block/nvme0n1/device");
        testsupport::writeFile(facts_ / "sys/block/nvme0n1/device/serial", serial + "\n");
    }
    static std::wstring identifier(DeviceIdentifierKind kind) {
        std::wstring text;
        EXPECT_EQ(GetDeviceIdentifier(kind, text), 0) << kind;
        return text;
    }
    std::filesystem::path facts_ = root_.path() / "facts";
};

TEST_F(DeviceIdentifiers, EachKindIsBuiltFromItsHashes) {
    std::wstring deviceHash, userHash;
    ASSERT_EQ(GetDeviceHash(deviceHash), 0);
    ASSERT_EQ(GetUserIdentifierHash(userHash), 0);
    ASSERT_EQ(deviceHash.size(), 64u);
    ASSERT_EQ(userHash.size(), 64u);

    EXPECT_EQ(identifier(kDeviceIdentifierDevice), deviceHash);
    EXPECT_EQ(identifier(kDeviceIdentifierUser), deviceHash + L"-" + userHash);
    EXPECT_EQ(identifier(kDeviceIdentifierVDI), userHash);
    EXPECT_EQ(identifier(7), deviceHash);  // any other kind is a Device identifier
    // 64 characters of device hash, one hyphen and 64 characters of user hash make 129.
    EXPECT_EQ(identifier(kDeviceIdentifierUser).size(), 129u);
}

TEST_F(DeviceIdentifiers, AKindIsComputedOncePerProcess) {
    const std::wstring first = identifier(kDeviceIdentifierDevice);
    writeFacts("ANOTHER-DISK");
    EXPECT_EQ(identifier(kDeviceIdentifierDevice), first);
    // ComputeDeviceIdentifier does not return the cached value, so it sees the new serial, and it
    // stores what it computes.
    std::wstring recomputed;
    ASSERT_EQ(ComputeDeviceIdentifier(kDeviceIdentifierDevice, recomputed), 0);
    EXPECT_NE(recomputed, first);
    EXPECT_EQ(identifier(kDeviceIdentifierDevice), recomputed);  // the new computation replaced it
}

TEST_F(DeviceIdentifiers, AFailureIsNotRemembered) {
    testsupport::ScopedEnv env;
    env.set("USER", std::nullopt);
    env.set("LOGNAME", std::nullopt);
    // With both variables unset and the account lookup failing, no user name is left to hash.
    platform::unix_sys::sysCalls().getpwuid_r = &testsupport::noSuchUser;
    std::wstring text = L"untouched";
    EXPECT_EQ(GetDeviceIdentifier(kDeviceIdentifierVDI, text), 1);
    EXPECT_EQ(text, L"untouched");
    EXPECT_EQ(GetDeviceIdentifier(kDeviceIdentifierUser, text), 1);
    platform::unix_sys::sysCalls().getpwuid_r = &testsupport::userAlice;
    // A cached failure would still return 1 here.
    EXPECT_EQ(identifier(kDeviceIdentifierVDI).size(), 64u);
}

TEST(DeviceIdentifierDecorators, MatchComparesTheWholeText) {
    auto impl = CreateDeviceIdentifierImpl();
    // Starts true so that the false below proves Matches wrote it, although it returned 1.
    bool equal = true;
    EXPECT_EQ(impl->Matches(L"", equal), 1);  // nothing to match
    EXPECT_FALSE(equal);
}

}  // namespace
