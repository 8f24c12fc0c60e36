/*
 * Runs the legacy logger from two processes, from four threads and beside a process that dies
 * holding a lock, then reads the shared log back to see which lines arrived. Child processes are
 * steered through plain files: the test creates "go" once both writers exist, and waits for
 * "ready" before it relies on a child holding a lock. The exit code from waitExit shows how a
 * child ended. Log files are read only after the writers were joined or reaped, so no line is
 * still on its way.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cwchar>
#include <csignal>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "logging/legacy_logger.h"
#include "support/log_file_reader.h"
#include "logging/log_shared.h"
#include "platform/named_sync.h"
#include "platform/text.h"
#include "support/log_writer_process.h"
#include "support/test_root.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using logtest::fieldsOf;
using logtest::readLog;
using testsupport::waitExit;

// Looks for the file once per millisecond. The deadline is tested only after a failed look, so a
// file that is already there gives true even with a limit of zero. The steady clock keeps a change
// of the system time from stretching or cutting the wait.
bool waitForFile(const fs::path& p, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!fs::exists(p)) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

class LegacyLoggerProcesses : public testsupport::HermeticTest {
protected:
    fs::path logPath() const { return root_.temp() / "Zolan.log"; }
};

TEST_F(LegacyLoggerProcesses, TwoWritersAtOnceLoseAndMixNoLine) {
    constexpr int kLines = 500;
    const fs::path go = root_.path() / "go";
    const pid_t a = testsupport::spawnLogWriter({"write", "A", std::to_string(kLines), go.string()});
    const pid_t b = testsupport::spawnLogWriter({"write", "B", std::to_string(kLines), go.string()});
    ASSERT_GT(a, 0);
    ASSERT_GT(b, 0);
    // Both children were given this path. Creating it after both spawns are checked lets their
    // writes overlap instead of running one after the other.
    testsupport::writeFile(go, "");
    EXPECT_EQ(waitExit(a), 0);
    EXPECT_EQ(waitExit(b), 0);

    const auto log = readLog(logPath());
    ASSERT_TRUE(log.bom);
    EXPECT_TRUE(log.crlfTerminated);
    // The search starts at byte 2, behind the leading mark, so it finds a second mark added by
    // whichever process opened the file later.
    EXPECT_EQ(log.bytes.find("\xFF\xFE", 2), std::string::npos) << "one mark, at the start";
    std::map<std::wstring, std::set<std::wstring>> seen;
    std::map<std::wstring, std::set<std::wstring>> pidsOfTag;
    int startLines = 0;
    for (const auto& line : log.lines) {
        const auto f = fieldsOf(line);
        ASSERT_EQ(f.size(), 10u) << *platform::wideToUtf8(line);
        if (f[5] == L"TEVLib") {
            ++startLines;
            continue;
        }
        ASSERT_EQ(f[5], L"Writer");
        ASSERT_EQ(f[9].size(), 6u) << *platform::wideToUtf8(line);
        const std::wstring tag = f[9].substr(0, 1);
        // insert reports false for a message seen before. Together with the set sizes checked
        // below, this proves that each writer's 500 messages arrived exactly once.
        EXPECT_TRUE(seen[tag].insert(f[9]).second) << "duplicate " << *platform::wideToUtf8(f[9]);
        pidsOfTag[tag].insert(f[2]);
    }
    // Each initialize writes two start lines, and two processes ran: 2 x 2 = 4.
    EXPECT_EQ(startLines, 4);
    EXPECT_EQ(seen[L"A"].size(), static_cast<std::size_t>(kLines));
    EXPECT_EQ(seen[L"B"].size(), static_cast<std::size_t>(kLines));
    // The set must hold just the spawned child's process id. A line that joined one writer's
    // prefix to the other's message would add a second id.
    EXPECT_EQ(pidsOfTag[L"A"], std::set<std::wstring>{std::to_wstring(a)});
    EXPECT_EQ(pidsOfTag[L"B"], std::set<std::wstring>{std::to_wstring(b)});
}

// Thread 0 alone initializes the logger while the others may already be logging, so start-up races
// with writing. All of thread 0's lines follow its own initialize and must be there; threads 1 to
// 3 may lose a leading run, but nothing after their first written line.
TEST_F(LegacyLoggerProcesses, ThreadsOfOneProcessWriteWholeLines) {
    constexpr int kThreads = 4;
    constexpr int kLines = 200;
    Logger logger;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&logger, t] {
            if (t == 0) logger.initialize();
            for (int i = 0; i < kLines; ++i) logger.logWarn(L"Writer", L"%d-%04d", t, i);
        });
    }
    for (auto& t : threads) t.join();

    const auto log = readLog(logPath());
    EXPECT_TRUE(log.crlfTerminated);
    std::set<std::wstring> seen;
    for (const auto& line : log.lines) {
        const auto f = fieldsOf(line);
        ASSERT_EQ(f.size(), 10u);
        if (f[5] == L"Writer") {
            EXPECT_TRUE(seen.insert(f[9]).second);
        }
    }
    // Lines logged before the first initialize are dropped; none after it is.
    for (int t = 1; t < kThreads; ++t) {
        bool started = false;
        for (int i = 0; i < kLines; ++i) {
            wchar_t m[16];
            std::swprintf(m, 16, L"%d-%04d", t, i);
            const bool written = seen.count(m) != 0;
            EXPECT_FALSE(started && !written) << "line " << i << " of thread " << t << " lost";
            started = started || written;
        }
    }
    for (int i = 0; i < kLines; ++i) {
        wchar_t m[16];
        std::swprintf(m, 16, L"0-%04d", i);
        EXPECT_TRUE(seen.count(m));
    }
}

TEST_F(LegacyLoggerProcesses, AHolderThatDiesDoesNotSilenceTheOthers) {
    struct Case {
        const char* mode;
        const char* death;  // "exit": _exit() while holding; "wait": killed while holding
    };
    const Case cases[] = {
        {"hold-semaphore", "exit"},
        {"hold-semaphore", "wait"},
        {"hold-mutex", "exit"},
        {"hold-mutex", "wait"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.mode) + " " + c.death);
        // A new root for each case also means a new "ready" path. A file left by the case before
        // would end the wait before this child holds its lock.
        testsupport::TestRoot root;
        const fs::path log = root.temp() / "Zolan.log";
        Logger logger;
        logger.initialize();

        const fs::path ready = root.path() / "ready";
        const pid_t child = testsupport::spawnLogWriter({c.mode, ready.string(), c.death});
        ASSERT_GT(child, 0);
        ASSERT_TRUE(waitForFile(ready, 10s));
        // Only here is the child sure to be alive and holding the semaphore; in the "exit" cases
        // it may be gone already. The bound of 900 ms leaves some slack below the full second.
        if (std::string(c.mode) == "hold-semaphore" && std::string(c.death) == "wait") {
            // A held semaphore costs this process its messages, after a second.
            const auto before = std::chrono::steady_clock::now();
            logger.logInfo("Test", "while held");
            EXPECT_GE(std::chrono::steady_clock::now() - before, 900ms);
        }
        // SIGKILL cannot be caught, so the child has no chance to release the lock itself.
        if (std::string(c.death) == "wait") ::kill(child, SIGKILL);
        const int exitCode = waitExit(child);
        EXPECT_EQ(exitCode, std::string(c.death) == "exit" ? 3 : 128 + SIGKILL);

        // The kernel gave the dead holder's lock back.
        auto semaphore = platform::NamedSemaphore::create(kLegacyLogSemaphoreName);
        ASSERT_EQ(semaphore->wait(5000ms), platform::WaitResult::signaled);
        // Released at once, as is the mutex below; otherwise this process would itself hold the
        // locks when it logs the next message.
        semaphore->release();
        NamedMutexHolder mutex;
        ASSERT_TRUE(createOrOpenNamedMutex(mutex, kLegacyLogFileName));
        ASSERT_EQ(mutex.mutex->wait(5000ms), platform::WaitResult::signaled);
        mutex.mutex->release();

        logger.logInfo("Test", "after the holder died");
        const auto messages = logtest::messagesOf(readLog(log));
        ASSERT_FALSE(messages.empty());
        EXPECT_EQ(messages.back(), L"after the holder died");
        // The message sent while the semaphore was held is dropped for good, not kept and written
        // later.
        EXPECT_EQ(std::count(messages.begin(), messages.end(), L"while held"), 0);
    }
}

}  // namespace
