/*
 * Checks when a log target moves its file aside: at the size limit by copying and emptying, and
 * for a file without the byte order mark by renaming. Registering the target runs the first check,
 * so each test prepares the live file before addTarget. The clock is fixed, which makes the dated
 * name of the copy predictable. Later checks follow the times passed with the lines, so an hour
 * can pass without waiting. One test swaps the write system call to make the copy fail.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <fstream>
#include <string>

#include "logging/log_target_default.h"
#include "logging/log_target_registry.h"
#include "support/log_file_reader.h"
#include "platform/clock.h"
#include "platform/unix/syscalls.h"
#include "support/test_root.h"

namespace {

namespace fs = std::filesystem;
using logtest::readLog;
using testsupport::readFile;
using testsupport::writeFile;

constexpr std::int64_t kNowMillis = 1765000000042;  // fixed clock of the target
const std::string kBom = "\xFF\xFE";

// A log of `size` bytes: the mark, then a pattern that shows any lost block.
std::string logOfSize(std::size_t size) {
    std::string bytes = kBom;
    bytes.reserve(size);
    for (std::size_t i = bytes.size(); i < size; ++i) bytes.push_back(static_cast<char>((i * 7 + i / 4096) % 251));
    return bytes;
}

using logtest::datedName;

// One case of a table test: a fresh root, and a target with the fixed clock.
struct Scene {
    Scene() { target.setClock([] { return kNowMillis; }); }
    // Declared first because members are built in this order: the temp folder must exist before
    // the target looks for its files, and both paths below are derived from it.
    testsupport::TestRoot root;
    emra::LogTargetRegistry registry;
    emra::LogTargetDefault target;
    const fs::path live = root.temp() / "Zolan.log";
    const fs::path copy = root.temp() / datedName(kNowMillis / 1000);
};

class LogTargetRotation : public testsupport::HermeticTest {
protected:
    fs::path live() const { return root_.temp() / "Zolan.log"; }
    fs::path copy() const { return root_.temp() / datedName(kNowMillis / 1000); }

    // Points a target with the fixed clock at the log and registers it, which
    // runs the start-up size check.
    void start() {
        target_.setClock([] { return kNowMillis; });
        // A failed ASSERT in this helper leaves only start(), not the test that called it.
        ASSERT_TRUE(target_.setLogFile());
        ASSERT_TRUE(registry_.addTarget(&target_));
    }
    void writeLine(const wchar_t* message, std::int64_t timeMillis = 0) {
        target_.writeWide(LogLevel::info, L"1", L"IKT", L"TEVLib", L"C", L"", L"", message, nullptr, timeMillis);
    }

    emra::LogTargetRegistry registry_;
    emra::LogTargetDefault target_;
};

// The limit itself counts as reached: a file of exactly kRotationSize bytes rotates, and one byte
// less does not.
TEST_F(LogTargetRotation, CopiesAsideAndEmptiesAtTenMebibytes) {
    struct Case {
        std::uint64_t size;
        bool rotates;
    };
    for (const Case c : {Case{emra::kRotationSize, true}, Case{emra::kRotationSize - 1, false}}) {
        Scene s;
        const std::string old = logOfSize(c.size);
        writeFile(s.live, old);

        ASSERT_TRUE(s.target.setLogFile());
        ASSERT_TRUE(s.registry.addTarget(&s.target));
        if (c.rotates) {
            EXPECT_TRUE(readFile(s.copy) == old) << "the copy must hold every byte";
            EXPECT_EQ(readFile(s.live), kBom);
        } else {
            EXPECT_FALSE(fs::exists(s.copy));
            EXPECT_EQ(fs::file_size(s.live), c.size);
        }

        s.target.writeWide(LogLevel::info, L"1", L"IKT", L"TEVLib", L"C", L"", L"", L"after", nullptr, 0);
        const std::string expectedPrefix = c.rotates ? kBom : old;
        // Reading starts behind the old content, because the filler pattern does not consist of
        // log lines. Just the newly written line is parsed.
        const auto log = readLog(s.live, expectedPrefix.size());
        ASSERT_EQ(log.lines.size(), 1u);
        EXPECT_TRUE(log.crlfTerminated);
        EXPECT_NE(log.lines.back().find(L" | after"), std::wstring::npos);
        EXPECT_TRUE(log.bytes.compare(0, expectedPrefix.size(), expectedPrefix) == 0);
        s.registry.removeTarget(&s.target);
    }
}

// The dated name is exact to the second, so two rotations within one second share a file. The copy
// must then be added behind the earlier bytes, not replace them.
TEST_F(LogTargetRotation, AppendsToACopyOfTheSameSecond) {
    const std::string old = logOfSize(emra::kRotationSize);
    writeFile(live(), old);
    writeFile(copy(), "EARLIER COPY");
    start();
    EXPECT_TRUE(readFile(copy()) == "EARLIER COPY" + old);
    EXPECT_EQ(readFile(live()), kBom);
}

// Lets `budget` bytes through, then fails every write.
std::atomic<long> writeBudget{0};
std::atomic<int> faultErrno{0};
ssize_t faultyWrite(int fd, const void* buf, size_t count) {
    // fetch_sub returns the value before the subtraction, so a write passes only if it fits whole.
    // With a budget of 200000, writes of 4096 bytes pass 48 times (196608) and the 49th fails; the
    // counter is then below zero and stays there.
    if (writeBudget.fetch_sub(static_cast<long>(count)) >= static_cast<long>(count)) return ::write(fd, buf, count);
    if (faultErrno == 0) return 0;
    errno = faultErrno;
    return -1;
}

// Puts the real system calls back in its destructor, so the fault also ends when a test leaves its
// scope early.
struct SysCallsReset {
    ~SysCallsReset() { platform::unix_sys::resetSysCalls(); }
};

TEST_F(LogTargetRotation, AFailedCopyLeavesTheLogUntruncated) {
    struct Case {
        long budget;
        int err;  // 0: the write makes no progress
    };
    // The copy fails at its first write, in the middle, or by a write that returns 0 after 64 KiB.
    // The last one sets no errno, and a loop that merely tried again would never end.
    for (const Case c : {Case{0, ENOSPC}, Case{200000, ENOSPC}, Case{64 * 1024, 0}}) {
        Scene s;
        const std::string old = logOfSize(emra::kRotationSize);
        writeFile(s.live, old);
        ASSERT_TRUE(s.target.setLogFile());
        {
            // The inner scope limits the fault to addTarget. The real write is back before the
            // line below is logged.
            SysCallsReset reset;
            writeBudget = c.budget;
            faultErrno = c.err;
            platform::unix_sys::sysCalls().write = &faultyWrite;
            // A rotation that fails is no reason to refuse the target, so registering still
            // succeeds.
            EXPECT_TRUE(s.registry.addTarget(&s.target));
        }
        EXPECT_TRUE(readFile(s.live) == old) << "budget " << c.budget;
        EXPECT_FALSE(fs::exists(s.copy)) << "a partial copy is taken back";

        // Lines still reach the untruncated log.
        s.target.writeWide(LogLevel::info, L"1", L"IKT", L"TEVLib", L"C", L"", L"", L"kept", nullptr, 0);
        const auto log = readLog(s.live, old.size());
        ASSERT_EQ(log.lines.size(), 1u);
        EXPECT_TRUE(log.crlfTerminated);
        EXPECT_TRUE(log.bytes.compare(0, old.size(), old) == 0);
        s.registry.removeTarget(&s.target);
    }
}

// A file without the mark is foreign, and an empty one counts as such too. It is renamed whatever
// its size, but an existing file of the dated name is never overwritten: the foreign log then
// stays in place, the line goes behind its content and lastRotatedName stays empty.
TEST_F(LogTargetRotation, AForeignLogIsRenamedAsideAtStartUnlessTheNameIsTaken) {
    struct Case {
        std::string content;
        bool nameTaken;
    };
    for (const Case& c : {Case{"plain UTF-8 text\n", false}, Case{"", false}, Case{"plain UTF-8 text\n", true},
                          Case{"", true}}) {
        Scene s;
        writeFile(s.live, c.content);
        if (c.nameTaken) writeFile(s.copy, "TAKEN");

        ASSERT_TRUE(s.target.setLogFile());
        ASSERT_TRUE(s.registry.addTarget(&s.target));
        s.target.writeWide(LogLevel::info, L"1", L"IKT", L"TEVLib", L"C", L"", L"", L"line", nullptr, 0);

        const std::string bytes = readFile(s.live);
        if (c.nameTaken) {
            EXPECT_EQ(readFile(s.copy), "TAKEN");
            EXPECT_EQ(bytes.substr(0, c.content.size()), c.content) << "the old file is appended to";
            EXPECT_EQ(readLog(s.live, c.content.size()).lines.size(), 1u);
            EXPECT_TRUE(s.target.lastRotatedName().empty());
        } else {
            EXPECT_EQ(readFile(s.copy), c.content);
            EXPECT_EQ(s.target.lastRotatedName(), s.copy);
            EXPECT_EQ(bytes.substr(0, 2), kBom);
            EXPECT_EQ(readLog(s.live).lines.size(), 1u);
        }
        EXPECT_EQ(bytes.substr(bytes.size() - 4), std::string("\r\0\n\0", 4));
        s.registry.removeTarget(&s.target);
    }
}

TEST_F(LogTargetRotation, TheSizeCheckRunsHourlyByTheTimesOfTheLines) {
    writeFile(live(), kBom);
    start();
    // The log grows past the limit behind the target's back.
    {
        // The stream lives in its own block so that its bytes are flushed and the file closed
        // before the target writes. substr(2) drops the pattern's mark, as the live file already
        // has one; the sizes add up to exactly kRotationSize.
        std::ofstream grow(live(), std::ios::binary | std::ios::app);
        grow << logOfSize(emra::kRotationSize).substr(2);
    }
    const std::int64_t hour = 3600 * 1000;
    struct Step {
        std::int64_t at;
        bool rotatedAfter;
    };
    // Each write compares the previous line's time with the last check.
    const Step steps[] = {
        {kNowMillis + 1000, false},
        {kNowMillis + hour - 1000, false},
        {kNowMillis + hour, false},
        {kNowMillis + hour + 1000, true},
    };
    // The last check was at the start. The write at one hour sees the previous line at one hour
    // less a second and does nothing; the next one sees a full hour and rotates, although it is
    // itself a second later.
    for (const Step& s : steps) {
        writeLine(L"tick", s.at);
        EXPECT_EQ(fs::exists(copy()), s.rotatedAfter) << s.at - kNowMillis;
    }
    const auto log = readLog(live());
    // Rotation comes before the write, so the line that set it off is the first in the emptied
    // log, and the three earlier ones went into the copy.
    ASSERT_EQ(log.lines.size(), 1u);
    EXPECT_EQ(log.bytes, kBom + logtest::utf16le(log.lines[0]) + std::string("\r\0\n\0", 4));
    EXPECT_GT(fs::file_size(copy()), emra::kRotationSize);

    // The next check is an hour after that line, not after the first one.
    writeFile(copy(), "");
    {
        std::ofstream grow(live(), std::ios::binary | std::ios::app);
        grow << std::string(emra::kRotationSize, 'x');
    }
    writeLine(L"soon", kNowMillis + hour + 2000);
    // This write is judged by the line before it, two seconds past the first hour, so its own time
    // of two hours does not yet bring on a check.
    writeLine(L"still soon", kNowMillis + 2 * hour);
    EXPECT_EQ(fs::file_size(copy()), 0u);
}

}  // namespace
