// Two processes of this test binary working one user's store at once, and
// what a save and a read cost.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/wait.h>
#include <vector>

#include "storage/data_storage.h"
#include "storage/storage_test_support.h"
#include "support/scoped_env.h"
#include "support/test_root.h"
#include "support/test_worker.h"

namespace {

using namespace kesta::vor::internal;
using storagetest::value;

// Set in a worker process: "<id>" and the roaming folder of the parent's root.
constexpr const char* kWorkerVar = "TEVLIB_STORAGE_WORKER";
// Passed on so that the worker opens the same store as its parent; without a common folder the
// processes would never meet on the shared record.
constexpr const char* kWorkerDataVar = "TEVLIB_STORAGE_WORKER_DATA";
constexpr int kRecords = 200;
constexpr int kSharedRounds = 150;
constexpr wchar_t kShared[] = L"Kesta Shared Record";

// Both full values of the shared record; the second is a whole number of
// parts, so a stale third part of the first would show.
const std::wstring& sharedValue(int which) {
    // At 1220 characters a part, 3000 takes three parts (1220, 1220, 560) and 2440 takes exactly
    // two. The differing letters let a mix of parts from both values compare unequal to either.
    static const std::wstring values[] = {value(3000, L'a'), value(2440, L'A')};
    return values[which];
}

std::wstring recordTarget(const std::string& worker, int i) {
    // Copying byte by byte into wide characters is enough for the ASCII ids used here. Worker "1"
    // and record 7 give "Kesta Worker 1 7", so the two workers' own records never collide.
    return L"Kesta Worker " + std::wstring(worker.begin(), worker.end()) + L" " + std::to_wstring(i);
}

pid_t spawnWorker(const std::string& id, const std::string& data, const std::string& log) {
    return testsupport::spawnTestWorker("DataStorageProcessWorker.Run",
                                        {std::string(kWorkerVar) + "=" + id, std::string(kWorkerDataVar) + "=" + data},
                                        log);
}

// The worker's half: its own records, then the shared record, rewritten and
// read back in turns with the other worker.
TEST(DataStorageProcessWorker, Run) {
    const char* id = std::getenv(kWorkerVar);
    const char* data = std::getenv(kWorkerDataVar);
    if (!id || !data) GTEST_SKIP() << "runs only as a worker of DataStorageProcessesTest";
    // This test does without the HermeticTest fixture and points XDG_DATA_HOME at the parent's
    // folder instead, before the first storage call.
    testsupport::ScopedEnv env;
    env.set("XDG_DATA_HOME", std::string(data));
    auto storage = CreateDataStorage(0);
    for (int i = 0; i < kRecords; ++i) {
        // The letter repeats every 20 records, so record 23 gets L'a' + 3 = L'd'. The parent
        // recomputes the same expression to check the records afterwards, so both places must
        // change together.
        const std::wstring v = value(3000, static_cast<wchar_t>(L'a' + i % 20));
        ASSERT_EQ(storage->SaveToUserStorage(recordTarget(id, i), L"key", v, nullptr), kStorageSuccess) << i;
        std::wstring back;
        ASSERT_EQ(storage->GetFromUserStorage(recordTarget(id, i), L"key", back, nullptr), kStorageSuccess) << i;
        ASSERT_EQ(back, v) << i;
    }
    int torn = 0;
    for (int round = 0; round < kSharedRounds; ++round) {
        // The id's character code sets the phase: in round 0 worker '1' (49) picks index 1 and
        // worker '2' (50) picks index 0. The workers thus write opposite values in equal rounds.
        ASSERT_EQ(storage->SaveToUserStorage(kShared, L"key", sharedValue((round + id[0]) % 2), nullptr),
                  kStorageSuccess);
        std::wstring back;
        ASSERT_EQ(storage->GetFromUserStorage(kShared, L"key", back, nullptr), kStorageSuccess);
        // The other worker may have saved in between, so either complete value is correct here;
        // anything else is a mixture of parts.
        if (back != sharedValue(0) && back != sharedValue(1)) ++torn;
    }
    EXPECT_EQ(torn, 0);
}

class DataStorageProcessesTest : public testsupport::HermeticTest {};

TEST_F(DataStorageProcessesTest, TwoWritersLoseNothingAndTearNothing) {
    const std::string data = (root_.path() / "data").string();
    const std::string logs[] = {(root_.temp() / "worker-1.log").string(), (root_.temp() / "worker-2.log").string()};
    const pid_t a = spawnWorker("1", data, logs[0]);
    const pid_t b = spawnWorker("2", data, logs[1]);
    // Both ids must be positive before the loop below: a -1 would equal waitpid's error return and
    // pass for a finished worker.
    ASSERT_GT(a, 0);
    ASSERT_GT(b, 0);
    // This process reads the shared record meanwhile.
    auto storage = CreateDataStorage(0);
    int reads = 0, torn = 0;
    for (int live = 2; live > 0;) {
        std::wstring back;
        // A read that does not succeed is not counted, since the record does not exist until a
        // worker has first saved it.
        if (storage->GetFromUserStorage(kShared, L"key", back, nullptr) == kStorageSuccess) {
            ++reads;
            if (back != sharedValue(0) && back != sharedValue(1)) ++torn;
        }
        for (int w = 0; w < 2; ++w) {
            int status = 0;
            const pid_t pid = w == 0 ? a : b;
            // WNOHANG returns 0 while the worker runs, so reading goes on meanwhile. Once a worker
            // is reaped, later calls for its id return -1, so live drops once per worker.
            if (::waitpid(pid, &status, WNOHANG) == pid) {
                --live;
                EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << testsupport::readFile(logs[w]);
            }
        }
    }
    EXPECT_EQ(torn, 0) << "of " << reads << " reads";
    // Both workers have ended by now, so every record must be present and complete, whatever the
    // other process was writing at the time.
    for (const std::string worker : {"1", "2"}) {
        for (int i = 0; i < kRecords; ++i) {
            std::wstring back;
            ASSERT_EQ(storage->GetFromUserStorage(recordTarget(worker, i), L"key", back, nullptr), kStorageSuccess);
            EXPECT_EQ(back, value(3000, static_cast<wchar_t>(L'a' + i % 20)));
        }
    }
}

// Measures and reports only: no time limit is asserted, so a slow machine does not fail the test.
TEST_F(DataStorageProcessesTest, CostOfSavingAndReadingARecord) {
    constexpr int kRounds = 200;
    auto storage = CreateDataStorage(0);
    const std::wstring v = value(3000);
    using Clock = std::chrono::steady_clock;
    Clock::duration saving{}, reading{};
    for (int i = 0; i < kRounds; ++i) {
        const auto t0 = Clock::now();
        ASSERT_EQ(storage->SaveToUserStorage(kShared, L"key", v, nullptr), kStorageSuccess);
        const auto t1 = Clock::now();
        std::wstring back;
        ASSERT_EQ(storage->GetFromUserStorage(kShared, L"key", back, nullptr), kStorageSuccess);
        // The clock is read before the comparison below, which keeps the check of the contents out
        // of the read time.
        reading += Clock::now() - t1;
        saving += t1 - t0;
        ASSERT_EQ(back, v);
    }
    auto us = [](Clock::duration d) {
        // Dividing the total as a double keeps fractions of a microsecond; the recorded properties
        // below are cut to whole numbers.
        return std::chrono::duration<double, std::micro>(d).count() / kRounds;
    };
    std::printf("[ figure   ] 3000-character record: save %.0f us, read %.0f us (mean of %d)\n", us(saving),
                us(reading), kRounds);
    RecordProperty("save_us", static_cast<int>(us(saving)));
    RecordProperty("read_us", static_cast<int>(us(reading)));
}

}  // namespace
