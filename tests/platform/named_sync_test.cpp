#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <sys/file.h>
#include <thread>
#include <vector>

#include "platform/event.h"
#include "platform/named_sync.h"
#include "platform/paths.h"
#include "support/another_user.h"
#include "support/child_process.h"
#include "support/launch_probe.h"
#include "support/scoped_env.h"
#include "support/test_root.h"

namespace {

using namespace std::chrono_literals;
using platform::NamedMutex;
using platform::NamedSemaphore;
using platform::WaitResult;

class NamedSync : public testsupport::HermeticTest {};

TEST_F(NamedSync, SemaphoreOfCountOneExcludesEvenItsOwnThread) {
    auto a = NamedSemaphore::create(L"Local\\{5071F542-DF26-4e46-810E-74570ED35255}");
    // The same name gives a second handle to the same semaphore, not a second semaphore.
    auto b = NamedSemaphore::create(L"Local\\{5071F542-DF26-4e46-810E-74570ED35255}");
    ASSERT_TRUE(a && b);
    EXPECT_EQ(a->wait(1000ms), WaitResult::signaled);
    EXPECT_EQ(b->wait(50ms), WaitResult::timeout);
    // The thread already holds the only count through this very handle and still has to wait: a
    // semaphore has no owner, unlike the mutex below.
    EXPECT_EQ(a->wait(10ms), WaitResult::timeout);
    // Any thread may release a semaphore.
    std::thread([&] { EXPECT_TRUE(b->release()); }).join();
    // The count is back at its maximum of one, so a further release is refused and must not add a
    // second count.
    EXPECT_FALSE(b->release());
    EXPECT_EQ(b->wait(10ms), WaitResult::signaled);
    EXPECT_TRUE(b->release());
}

TEST_F(NamedSync, MutexIsRecursiveForItsOwnerOnly) {
    auto m = NamedMutex::create(L"Zolan.log");
    ASSERT_TRUE(m);
    EXPECT_EQ(m->wait(platform::kInfinite), WaitResult::signaled);
    // Taken twice by its owner, so it needs two releases below; the third finds nothing held and
    // fails.
    EXPECT_EQ(m->wait(10ms), WaitResult::signaled);
    std::thread([&] {
        // The other thread is in the same process and has its own handle, so ownership goes by
        // thread: it can neither take the mutex nor release it.
        auto other = NamedMutex::openExisting(L"Zolan.log");
        ASSERT_TRUE(other);
        EXPECT_EQ(other->wait(30ms), WaitResult::timeout);
        EXPECT_FALSE(other->release());
    }).join();
    EXPECT_TRUE(m->release());
    EXPECT_TRUE(m->release());
    EXPECT_FALSE(m->release());
}

TEST_F(NamedSync, OpenExistingFailsForAMissingObject) {
    EXPECT_EQ(NamedMutex::openExisting(L"Local\\never-created"), nullptr);
}

TEST_F(NamedSync, NamesStayInsideTheirScopeFolder) {
    // The name mixes both kinds of separators with "..". Whatever file is made for it has to lie
    // directly in the folder of the user's objects.
    auto m = NamedMutex::create(L"Local\\..\\..\\escape/attempt");
    ASSERT_TRUE(m);
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root_.path())) {
        if (entry.path().filename().string().find("escape") != std::string::npos) {
            EXPECT_EQ(entry.path().parent_path(), platform::userNamedObjectFolder());
        }
    }
}

TEST_F(NamedSync, ThreadsTakingOneNameNeverOverlap) {
    std::atomic<int> inside{0}, maxInside{0}, entries{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&] {
            // Each thread opens a handle of its own, so the exclusion has to come from the name
            // and not from a shared object.
            auto m = NamedMutex::create(L"Local\\overlap-check");
            for (int i = 0; i < 200; ++i) {
                ASSERT_EQ(m->wait(platform::kInfinite), WaitResult::signaled);
                // A thread that is alone gets 1 here. If two overlapped, the second would get 2,
                // and maxInside would keep it.
                int now = ++inside;
                maxInside = std::max(maxInside.load(), now);
                ++entries;
                --inside;
                m->release();
            }
        });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(maxInside, 1);
    // 8 threads times 200 rounds; fewer would mean that a thread gave up early.
    EXPECT_EQ(entries, 1600);
}

// A named event lives as long as one of its handles: a signal nobody took is
// gone once the last handle closes, as the object itself is.
TEST_F(NamedSync, ANamedEventsSignalEndsWithItsLastHandle) {
    using namespace std::chrono_literals;
    {
        auto first = platform::Event::openNamed(L"Local\\Probe");
        auto second = platform::Event::openNamed(L"Local\\Probe");
        first->set();
        // Set through one handle and taken through the other. Taking it resets the event, so the
        // next wait times out.
        EXPECT_EQ(second->wait(0ms), platform::WaitResult::signaled);
        EXPECT_EQ(first->wait(0ms), platform::WaitResult::timeout);  // auto-reset
        // This signal is left untaken on purpose when both handles close at the end of the block.
        second->set();
    }
    // The file outlives the handles, so the lost signal below is not simply the result of a
    // missing file.
    EXPECT_TRUE(platform::fileExists(platform::userNamedObjectFolder() / "Probe.event"));
    auto again = platform::Event::openNamed(L"Local\\Probe");
    EXPECT_EQ(again->wait(0ms), platform::WaitResult::timeout);
}

// Set in the other process of the share test: the runtime folder of the
// process that started it.
constexpr const char* kShareWorkerVar = "TEVLIB_TEST_NAMED_EVENT_SHARE";

// The other process's half: signals the event, closes its last handle of it,
// and lives on until the first process has looked.
TEST(NamedEventShareWorker, Run) {
    const char* runtime = std::getenv(kShareWorkerVar);
    if (!runtime) GTEST_SKIP() << "runs only as the other process of NamedSync's share test";
    testsupport::ScopedEnv env;
    env.set("XDG_RUNTIME_DIR", runtime);
    {
        auto event = platform::Event::openNamed(L"Local\\Shared");
        ASSERT_TRUE(event);
        event->set();
    }
    const std::filesystem::path folder(runtime);
    testsupport::writeFile(folder / "released", "");
    EXPECT_TRUE(testsupport::LaunchProbe::waitFor(folder / "looked"));
}

// A process that still runs but holds no handle of a named event has given up
// its share of it: the next one to open it is the first, and the signal that
// nobody took is gone.
TEST_F(NamedSync, AProcessGivesUpItsShareOfANamedEventWithItsLastHandle) {
    const std::filesystem::path runtime(std::getenv("XDG_RUNTIME_DIR"));
    testsupport::ScopedEnv env;
    env.set(kShareWorkerVar, runtime.string());
    const pid_t other = testsupport::spawnProgram("/proc/self/exe", {"--gtest_filter=NamedEventShareWorker.Run"});
    ASSERT_GT(other, 0);
    const bool released = testsupport::LaunchProbe::waitFor(runtime / "released");
    if (released) {
        auto again = platform::Event::openNamed(L"Local\\Shared");
        ASSERT_TRUE(again);
        EXPECT_EQ(again->wait(0ms), platform::WaitResult::timeout) << "the signal outlived the event's last handle";
    }
    testsupport::writeFile(runtime / "looked", "");
    EXPECT_TRUE(released);
    EXPECT_EQ(testsupport::waitExit(other), 0);
}

// Another process of the user holds a named event's file (stopped in a
// debugger, say): a wait that includes that event still ends on its other
// event, and by its time-out. The held event is signalled, so every look at it
// needs the file's lock.
TEST_F(NamedSync, AWaitIsNotHeldUpByAnotherProcessHoldingANamedEventsFile) {
    auto held = platform::Event::openNamed(L"Local\\HeldElsewhere");
    ASSERT_TRUE(held);
    held->set();
    testsupport::LockHolder holder(platform::userNamedObjectFolder() / "HeldElsewhere.event", LOCK_EX, 3000ms, false);
    ASSERT_TRUE(holder.holding());
    using Clock = std::chrono::steady_clock;
    platform::Event completion;
    const auto start = Clock::now();
    std::thread completes([&] {
        std::this_thread::sleep_for(100ms);
        completion.set();
    });
    EXPECT_EQ(platform::waitForAnyEvent({&completion, held.get()}, 1000ms), std::optional<std::size_t>(0));
    EXPECT_LT(Clock::now() - start, 1000ms);
    completes.join();
    const auto second = Clock::now();
    EXPECT_EQ(platform::waitForAnyEvent({&completion, held.get()}, 200ms), std::nullopt);
    EXPECT_LT(Clock::now() - second, 1000ms);
}

}  // namespace
