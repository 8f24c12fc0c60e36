/*
 * Tests the helpers that the logging code shares: level names, time and thread id text, path
 * trimming, named mutexes, block copying and lenient UTF-8 decoding. Expected values come from
 * fixed tables or from an independent source such as printf, gettid or the local time. The tests
 * do not build on one another. Those that touch files or named objects use the hermetic fixture,
 * and the fork test reports its child's result through the exit status.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <regex>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "logging/log_level.h"
#include "logging/log_shared.h"
#include "platform/clock.h"
#include "platform/errors.h"
#include "platform/named_sync.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "platform/text.h"
#include "support/test_root.h"

namespace {

namespace fs = std::filesystem;

class LogShared : public testsupport::HermeticTest {};

// Only exact values have a name. 35 lies between INFO and WARN but is not rounded to either; it
// gives ALL, as do negative values and those past NONE.
TEST(LogLevelNames, NamedLevelsAndAllForAnyOther) {
    const std::pair<int, const wchar_t*> table[] = {
        {10, L"TRACE"}, {20, L"DEBUG"}, {30, L"INFO"}, {40, L"WARN"}, {50, L"ERROR"},
        {60, L"FATAL"}, {70, L"NONE"},  {0, L"ALL"},   {35, L"ALL"},  {-10, L"ALL"}, {80, L"ALL"},
    };
    for (const auto& [value, name] : table) EXPECT_EQ(levelName(static_cast<LogLevel>(value)), name) << value;
}

// Month and day carry no leading zero while the time parts are padded, as in "12-6-2025 05-46-40".
// Text and expectation come from the same second, so the clock moving on between the calls does no
// harm.
TEST_F(LogShared, DateTimeSuffixIsMonthDayYearAnd24HourTime) {
    const std::int64_t seconds = platform::unixTimeMillis() / 1000;
    const auto suffix = *platform::wideToUtf8(dateTimeSuffix(seconds));
    EXPECT_TRUE(std::regex_match(suffix, std::regex(R"([1-9]\d?-[1-9]\d?-\d{4} \d\d-\d\d-\d\d)"))) << suffix;
    const auto t = platform::localTimeOf(seconds);
    EXPECT_EQ(suffix.substr(0, suffix.find(' ')),
              std::to_string(t.month) + "-" + std::to_string(t.day) + "-" + std::to_string(t.year));
}

// Both logs' time stamps end in it, before 1970 too.
TEST(LogTimestamps, MillisecondsFieldIsWhatPrintfWrites) {
    // The precision in "%.3d" counts digits and leaves the sign out: 7 gives ":007", -1 gives
    // ":-001" and -999 gives ":-999". Times before 1970 leave such negative rests.
    for (const int millis : {0, 7, 45, 999, -1, -45, -999}) {
        char printed[16];
        std::snprintf(printed, sizeof printed, ":%.3d", millis);
        std::string narrow;
        appendMillisecondsField(narrow, millis);
        EXPECT_EQ(narrow, printed) << millis;
        std::wstring wide;
        appendMillisecondsField(wide, millis);
        EXPECT_EQ(wide, std::wstring(narrow.begin(), narrow.end())) << millis;
    }
}

TEST_F(LogShared, ThreadIdTextIsTheDecimalThreadId) {
    EXPECT_EQ(threadIdText(), std::to_wstring(platform::currentThreadId()));
}

// The text is kept per thread: every thread, and the child of a fork (a new
// thread on a copy of the forking one), names itself.
TEST_F(LogShared, ThreadIdTextNamesEachThreadAndAForkedChild) {
    const auto ownId = [] { return std::to_wstring(::gettid()); };
    // This call also fills the text kept for the main thread, so the child forked below starts
    // with a copy that names the wrong thread until it is renewed.
    EXPECT_EQ(threadIdText(), ownId());
    std::wstring other, otherOwn;
    std::thread([&] {
        other = threadIdText();
        otherOwn = ownId();
    }).join();
    EXPECT_EQ(other, otherOwn);
    // Asked again after the other thread has run: a text shared between threads would now equal
    // the other one's.
    EXPECT_NE(other, threadIdText());
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // The child leaves through _exit, so it neither returns into the test runner and repeats the
    // remaining tests nor flushes output buffers copied from the parent.
    if (child == 0) ::_exit(threadIdText() == ownId() && platform::currentThreadId() == static_cast<std::uint32_t>(::gettid()) ? 0 : 1);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the child names its parent's thread";
}

// "/a" still has a parent, the root. For "/" and a bare name the call reports false and must leave
// the path as it was, which value_or(path) checks.
TEST_F(LogShared, RemoveLastPathComponent) {
    const std::pair<fs::path, std::optional<fs::path>> table[] = {
        {"/a/b/ikt.trace", fs::path("/a/b")}, {"/a", fs::path("/")}, {"/", std::nullopt}, {"bare", std::nullopt}};
    for (auto [path, expected] : table) {
        fs::path p = path;
        EXPECT_EQ(removeLastPathComponent(p), expected.has_value()) << path;
        EXPECT_EQ(p, expected.value_or(path));
    }
}

TEST_F(LogShared, NamedMutexHolderKeepsTheFirstName) {
    NamedMutexHolder holder;
    ASSERT_TRUE(createOrOpenNamedMutex(holder, L"Zolan.log"));
    platform::NamedMutex* first = holder.mutex.get();
    // A holder that already has a mutex reports success and ignores the new name, so one holder
    // cannot be switched to another log.
    EXPECT_TRUE(createOrOpenNamedMutex(holder, L"Other.log"));
    EXPECT_EQ(holder.mutex.get(), first);
}

TEST_F(LogShared, AMutexThatMayNotBeCreatedIsOpenedForWaiting) {
    if (::geteuid() == 0) GTEST_SKIP() << "file permissions do not bind root";
    // Another account's mutex: its lock file is there, but not ours to write.
    const fs::path lockFile = platform::userNamedObjectFolder() / "Shared.log.lock";
    testsupport::writeFile(lockFile, "");
    // Without write permission create fails with access denied, while the read permission left in
    // place is enough to open the file. The two asserts below confirm that failure first, so the
    // holder's success must come from opening.
    fs::permissions(lockFile, fs::perms::owner_read, fs::perm_options::replace);
    ASSERT_EQ(platform::NamedMutex::create(L"Shared.log"), nullptr);
    ASSERT_EQ(platform::lastError(), platform::kErrorAccessDenied);

    NamedMutexHolder holder;
    ASSERT_TRUE(createOrOpenNamedMutex(holder, L"Shared.log"));
    EXPECT_EQ(holder.mutex->wait(platform::kInfinite), platform::WaitResult::signaled);
    EXPECT_TRUE(holder.mutex->release());
}

TEST_F(LogShared, CopyFileBlocksAppendsEveryByte) {
    const fs::path source = root_.temp() / "source";
    const fs::path target = root_.temp() / "target";
    std::string bytes;
    // 3 * 4096 + 17 = 12305 bytes, so blocks of 4096 would end with a short one. The pattern
    // repeats every 253 bytes and is out of step with such blocks: byte 0 is 0 but byte 4096 is
    // 48, so swapped blocks show.
    for (int i = 0; i < 3 * 4096 + 17; ++i) bytes.push_back(static_cast<char>(i % 253));
    testsupport::writeFile(source, bytes);
    ASSERT_TRUE(copyFileBlocks(source, target));
    EXPECT_TRUE(testsupport::readFile(target) == bytes);
    ASSERT_TRUE(copyFileBlocks(source, target));
    EXPECT_TRUE(testsupport::readFile(target) == bytes + bytes);
    EXPECT_FALSE(copyFileBlocks(root_.temp() / "missing", target));
}

TEST_F(LogShared, LenientUtf8KeepsTheValidText) {
    EXPECT_EQ(utf8ToWideLenient("ok \xC3\xA4"), L"ok \u00E4");
    // One replacement per maximal ill-formed sequence.
    EXPECT_EQ(utf8ToWideLenient("cut \xE2\x82"), L"cut \uFFFD");
    EXPECT_EQ(utf8ToWideLenient("\xFFx"), L"\uFFFDx");
}

}  // namespace
