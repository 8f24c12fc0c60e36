/*
 * Checks how a whole buffer is written to a file: over longer content, with size 0, in a folder
 * that does not exist, and on a device that stops taking bytes. The last case swaps entries of the
 * process-wide system call table for the functions in `inject`, which single out one path and pass
 * other calls to a saved copy of the table. Expected log lines are read through a cursor made
 * before the call under test.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "core/legacy_files.h"
#include "core/legacy_utilities_fixture.h"
#include "platform/unix/syscalls.h"
#include "support/log_reader.h"
#include "support/test_root.h"

namespace {

using ::testing::ElementsAre;

class LegacyUtilFiles : public testsupport::LegacyUtilFixture {
protected:
    // Also runs when a test stops early, so injected calls cannot stay in the table for the tests
    // after it.
    ~LegacyUtilFiles() override { platform::unix_sys::resetSysCalls(); }
};

TEST_F(LegacyUtilFiles, ReplacesTheFileWithTheBuffer) {
    const auto file = folder_ / "doc.xml";
    testsupport::writeFile(file, "a much longer earlier content");
    const std::string text = "<VORUInfo/>";
    EXPECT_TRUE(utilWriteBufferToFile(text.data(), static_cast<std::uint32_t>(text.size()), wide(file)));
    EXPECT_EQ(testsupport::readFile(file), text);
    // A size of 0 is a valid write: the 11 bytes of the call before are gone and an empty file
    // remains.
    EXPECT_TRUE(utilWriteBufferToFile(text.data(), 0, wide(file)));
    EXPECT_EQ(testsupport::readFile(file), "");
}

TEST_F(LegacyUtilFiles, AMissingFolderFailsTheCreation) {
    testsupport::LogCursor log;
    const auto file = folder_ / "missing" / "doc.xml";
    EXPECT_FALSE(utilWriteBufferToFile("x", 1, wide(file)));
    EXPECT_THAT(log.newMessages("ERROR"),
                ElementsAre("Failed to create file at path :" + file.string() + " Error:2 "));
}

// The injected calls act only on the file under test; the log keeps writing.
namespace inject {
std::string path;
int fd = -1;
int writes = 0;
int closes = 0;
// Copied before the table is changed. Copied afterwards, it would hold the injected functions and
// they would call themselves forever.
platform::unix_sys::SysCalls real;

int open(const char* p, int flags, mode_t mode) {
    int result = real.open(p, flags, mode);
    // A failed open stores -1, which matches no real descriptor.
    if (path == p) fd = result;
    return result;
}
ssize_t write(int f, const void* buf, size_t n) {
    if (f != fd) return real.write(f, buf, n);
    // Three bytes get through, then the device takes no more.
    return writes++ == 0 ? real.write(f, buf, n < 3 ? n : 3) : 0;
}
int close(int f) {
    if (f == fd) ++closes;
    return real.close(f);
}
}  // namespace inject

TEST_F(LegacyUtilFiles, AShortWriteFailsAndClosesTheFile) {
    const auto file = folder_ / "short.xml";
    inject::path = file.string();
    inject::fd = -1;
    inject::writes = inject::closes = 0;
    inject::real = platform::unix_sys::sysCalls();
    auto& calls = platform::unix_sys::sysCalls();
    calls.open = inject::open;
    calls.write = inject::write;
    calls.close = inject::close;

    testsupport::LogCursor log;
    const std::string text = "<VORUInfo/>";
    EXPECT_FALSE(utilWriteBufferToFile(text.data(), static_cast<std::uint32_t>(text.size()), wide(file)));
    // One write takes "<VO", the second returns 0 and must end the attempt; a loop that retried on
    // 0 would never finish.
    EXPECT_EQ(inject::writes, 2);
    EXPECT_EQ(inject::closes, 1);
    // A file opened from here on may be given the number still held in `fd`, so the real calls go
    // back first.
    platform::unix_sys::resetSysCalls();
    EXPECT_EQ(testsupport::readFile(file), "<VO");
    EXPECT_THAT(log.newMessages("ERROR"), ElementsAre("Failed to write in file ERROR_VAL:29 "));
}

}  // namespace
