/*
 * Checks what the library reports about the machine: processor, serial of the first disk, user
 * name and system version. Files that would come from /proc and /sys are read from a folder of the
 * test, and uname and getpwuid_r are swapped for fakes in the table of system calls, so the
 * expected values are fixed. Both redirections are global state, set before each test and put back
 * after it.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>

#include "platform/machine_facts.h"
#include "platform/unix/syscalls.h"
#include "support/fake_machine_facts.h"
#include "support/test_root.h"

namespace {

using testsupport::noSuchUser;
using testsupport::unameFails;
using testsupport::unameX86;
using testsupport::userAlice;

class PlatformMachineFacts : public testsupport::HermeticTest {
protected:
    PlatformMachineFacts() {
        platform::setMachineFactsRootForTesting(facts_);
        platform::unix_sys::sysCalls().uname = &unameX86;
    }
    // The root and the call table outlive the fixture. Left as they are, they would feed the fakes
    // to later tests in the same process.
    ~PlatformMachineFacts() override {
        platform::setMachineFactsRootForTesting({});
        platform::unix_sys::resetSysCalls();
    }
    // Adds one disk in the layout of /sys/block. Passing nullopt leaves out the serial file, which
    // is a different case from an empty serial.
    void disk(const std::string& name, const std::optional<std::string>& serial) {
        std::filesystem::create_directories(facts_ / "sys/block" / name / "device");
        if (serial) testsupport::writeFile(facts_ / "sys/block" / name / "device/serial", *serial);
    }
    std::filesystem::path facts_ = root_.path() / "facts";
};

TEST_F(PlatformMachineFacts, ProcessorFromCpuInfo) {
    testsupport::writeFile(facts_ / "proc/cpuinfo",
                           "processor\t: 0\nvendor_id\t: GenuineIntel\ncpu family\t: 6\nmodel\t\t: 142\n"
                           "stepping\t: 10\n\nprocessor\t: 1\ncpu family\t: 7\nmodel\t\t: 1\nstepping\t: 1\n");
    auto p = platform::processorFacts();
    ASSERT_TRUE(p);
    EXPECT_EQ(p->architecture, 9);
    EXPECT_EQ(p->level, 6);
    // The model goes above the low byte and the stepping into it: 142 * 256 + 10 = 36362. The
    // second processor block has other numbers (7, 1, 1), so reading past the first one would
    // show.
    EXPECT_EQ(p->revision, (142 << 8) | 10);
}

TEST_F(PlatformMachineFacts, ProcessorUnreadable) {
    EXPECT_FALSE(platform::processorFacts());  // no cpuinfo
    testsupport::writeFile(facts_ / "proc/cpuinfo", "processor : 0\nflags : fpu\n");
    EXPECT_FALSE(platform::processorFacts());  // no family
    platform::unix_sys::sysCalls().uname = &unameFails;
    EXPECT_FALSE(platform::processorFacts());
}

TEST_F(PlatformMachineFacts, SerialOfTheFirstPhysicalDisk) {
    // sdb is made before sda, so the order of creation cannot yield the right answer, and loop0
    // sorts before both but is not a physical disk. Only the line end is cut from the serial; its
    // blanks stay.
    disk("sdb", "SECOND\n");
    disk("sda", "  WD-123 \n");
    disk("loop0", "LOOP\n");
    EXPECT_EQ(platform::firstDiskSerial(), "  WD-123 ");
}

TEST_F(PlatformMachineFacts, NoDiskOrNoSerial) {
    EXPECT_FALSE(platform::firstDiskSerial());
    // sda is first and has no serial, so the answer is none. The search does not move on to sdb.
    disk("sda", std::nullopt);
    disk("sdb", "SECOND\n");
    EXPECT_FALSE(platform::firstDiskSerial());
}

TEST_F(PlatformMachineFacts, UserNames) {
    platform::unix_sys::sysCalls().getpwuid_r = &userAlice;
    EXPECT_EQ(platform::uniqueUserName(), "alice");
    platform::unix_sys::sysCalls().getpwuid_r = &noSuchUser;
    EXPECT_FALSE(platform::uniqueUserName());
}

TEST_F(PlatformMachineFacts, OsVersionFromTheKernelRelease) {
    auto v = platform::osVersion();
    ASSERT_TRUE(v);
    EXPECT_EQ(v->major, 6u);
    EXPECT_EQ(v->minor, 1u);
    EXPECT_EQ(v->build, 0u);
    EXPECT_EQ(v->productType, 1u);
    platform::unix_sys::sysCalls().uname = &unameFails;
    EXPECT_FALSE(platform::osVersion());
}

}  // namespace
