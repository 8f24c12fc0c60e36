// The encrypted per-user file when a save fails or dies part-way, and when two
// processes save and read it at once. Workers are processes of this binary
// working the parent's folders.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "platform/hidden_files.h"
#include "platform/unix/syscalls.h"
#include "storage/data_storage.h"
#include "storage/storage_test_support.h"
#include "support/scoped_env.h"
#include "support/test_root.h"
#include "support/test_worker.h"

namespace {

namespace fs = std::filesystem;
using namespace kesta::vor::internal;
using storagetest::value;

// Set in a worker: what it does ("fsize <limit>", "kill", "rounds <id>") and
// the parent's root, whose folders it works in.
constexpr const char* kModeVar = "TEVLIB_VDI_WORKER";
constexpr const char* kRootVar = "TEVLIB_VDI_WORKER_ROOT";
// Also the name of the file in the KESTA folder, so `file()` must change with it.
constexpr wchar_t kResource[] = L"Kesta User Info";
constexpr wchar_t kKey[] = L"User DT";
// Keep this even: the last round is then 299, an odd one, and the two-process test expects an odd
// round's value at the end.
constexpr int kRounds = 300;

const std::wstring& earlierValue() {
    static const std::wstring v = value(2000, L'e');
    return v;
}
const std::wstring& laterValue() {
    static const std::wstring v = value(3000, L'l');
    return v;
}
// The two values each round worker saves in turns.
std::wstring roundValue(char worker, int round) {
    // Odd rounds take 2500 characters from an upper-case seed, even ones 1500 from a lower-case
    // seed: worker 'a' in round 1 starts at 'A'. The changing length would expose a long value's
    // tail left behind a short one.
    return value(round % 2 ? 2500 : 1500, static_cast<wchar_t>(worker + (round % 2 ? 'A' - 'a' : 0)));
}

// Called before the worker creates its storage, so that worker and parent use the same file;
// "data" has to match the path `file()` builds.
void adoptRoot(testsupport::ScopedEnv& env, const fs::path& root) {
    env.set("TMPDIR", (root / "tmp").string());
    env.set("HOME", (root / "home").string());
    env.set("XDG_DATA_HOME", (root / "data").string());
    env.set("XDG_CONFIG_HOME", (root / "config").string());
    env.set("XDG_RUNTIME_DIR", (root / "runtime").string());
    env.set("TEVLIB_MACHINE_ROOT", (root / "machine").string());
}

// A write into the per-user file's folder writes half and the process dies.
ssize_t writeHalfThenDie(int fd, const void* buf, size_t count) {
    char link[4096];
    const std::string self = "/proc/self/fd/" + std::to_string(fd);
    // readlink adds no terminator, so the string is built from n. Writes to files outside the
    // KESTA folder pass through whole.
    const ssize_t n = ::readlink(self.c_str(), link, sizeof link - 1);
    if (n > 0 && std::string(link, static_cast<std::size_t>(n)).find("/KESTA/") != std::string::npos) {
        // Exit code 3 keeps a failed half write apart from the intended death. SIGKILL cannot be
        // handled, so no cleanup runs and the partial file stays.
        if (::write(fd, buf, count / 2) < 0) ::_exit(3);
        ::kill(::getpid(), SIGKILL);
    }
    return ::write(fd, buf, count);
}

TEST(VdiFileWorker, Run) {
    const char* mode = std::getenv(kModeVar);
    const char* root = std::getenv(kRootVar);
    if (!mode || !root) GTEST_SKIP() << "runs only as a worker of VdiFileProcesses";
    testsupport::ScopedEnv env;
    adoptRoot(env, root);
    auto storage = CreateDataStorage(1);
    const std::string m = mode;
    if (m.rfind("fsize ", 0) == 0) {
        const rlim_t limit = std::strtoull(m.c_str() + 6, nullptr, 10);
        // By default SIGXFSZ ends a process that exceeds its file size limit. Ignored, it makes
        // the write fail with EFBIG, and the save has to report that.
        std::signal(SIGXFSZ, SIG_IGN);
        const rlimit r{limit, limit};
        ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &r), 0);
        EXPECT_EQ(storage->SaveToVDIStorage(kResource, kKey, laterValue()), kStorageFileFailure);
    } else if (m == "kill") {
        platform::unix_sys::sysCalls().write = &writeHalfThenDie;
        storage->SaveToVDIStorage(kResource, kKey, laterValue());
        ADD_FAILURE() << "the save ended without dying";
    } else if (m.rfind("rounds ", 0) == 0) {
        // Index 7 is the character after "rounds ", so "rounds a" gives 'a'.
        const char worker = m[7];
        int failedSaves = 0, failedReads = 0, torn = 0;
        for (int round = 0; round < kRounds; ++round) {
            if (storage->SaveToVDIStorage(kResource, kKey, roundValue(worker, round)) != kStorageSuccess)
                ++failedSaves;
            std::wstring back;
            if (storage->GetFromVDIStorage(kResource, kKey, back) != kStorageSuccess) {
                ++failedReads;
                continue;
            }
            bool known = false;
            // The other worker may have saved in between, so any of the four complete values
            // counts as good; anything else is counted as torn.
            for (char w : {'a', 'b'})
                for (int r : {0, 1}) known = known || back == roundValue(w, r);
            if (!known) ++torn;
        }
        EXPECT_EQ(failedSaves, 0);
        EXPECT_EQ(failedReads, 0);
        EXPECT_EQ(torn, 0);
    } else {
        FAIL() << "unknown mode " << m;
    }
}

class VdiFileProcesses : public testsupport::HermeticTest {
protected:
    fs::path file() const { return root_.path() / "data" / "KESTA" / "Kesta User Info"; }
    pid_t spawn(const std::string& mode, const std::string& logName) {
        logs_.push_back((root_.path() / logName).string());
        return testsupport::spawnTestWorker(
            "VdiFileWorker.Run",
            {std::string(kModeVar) + "=" + mode, std::string(kRootVar) + "=" + root_.path().string()}, logs_.back());
    }
    // Exit codes pass unchanged and death by signal n becomes 128 + n, so SIGKILL (9) gives 137. A
    // failed wait gives -1. A failed expectation makes the worker exit with a code other than 0.
    static int waitFor(pid_t pid) {
        int status = 0;
        if (::waitpid(pid, &status, 0) != pid) return -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : WIFSIGNALED(status) ? 128 + WTERMSIG(status) : -1;
    }
    std::wstring read() {
        std::wstring back;
        EXPECT_EQ(storage_->GetFromVDIStorage(kResource, kKey, back), kStorageSuccess);
        return back;
    }
    // Files the saves left beside the per-user file, the hidden list aside.
    std::vector<std::string> leftovers() const {
        std::vector<std::string> names;
        // The folder must exist already, since the iterator throws otherwise.
        for (const auto& entry : fs::directory_iterator(file().parent_path()))
            if (entry.path() != file() && entry.path().filename() != ".hidden")
                names.push_back(entry.path().filename().string());
        return names;
    }

    std::unique_ptr<DataStorage> storage_ = CreateDataStorage(1);
    std::vector<std::string> logs_;
};

TEST_F(VdiFileProcesses, ASaveThatFailsPartWayKeepsTheEarlierValue) {
    ASSERT_EQ(storage_->SaveToVDIStorage(kResource, kKey, earlierValue()), kStorageSuccess);
    const auto size = fs::file_size(file());
    // The limit is half the size of the earlier file and the new value is longer, 3000 characters
    // against 2000, so the save is bound to run out part-way.
    const pid_t worker = spawn("fsize " + std::to_string(size / 2), "fsize.log");
    ASSERT_GT(worker, 0);
    EXPECT_EQ(waitFor(worker), 0) << testsupport::readFile(logs_.back());
    EXPECT_EQ(read(), earlierValue());
    EXPECT_EQ(fs::file_size(file()), size);
    EXPECT_TRUE(platform::isHidden(file()));
    EXPECT_TRUE(leftovers().empty());
}

TEST_F(VdiFileProcesses, ASaveKilledMidWayKeepsTheEarlierValue) {
    ASSERT_EQ(storage_->SaveToVDIStorage(kResource, kKey, earlierValue()), kStorageSuccess);
    const pid_t worker = spawn("kill", "kill.log");
    ASSERT_GT(worker, 0);
    // 137 shows that the worker died at the planned write and did not end by failing a check.
    EXPECT_EQ(waitFor(worker), 128 + SIGKILL) << testsupport::readFile(logs_.back());
    EXPECT_EQ(read(), earlierValue());
    // The next save replaces the value and takes away what the dead one left.
    ASSERT_EQ(storage_->SaveToVDIStorage(kResource, kKey, laterValue()), kStorageSuccess);
    EXPECT_EQ(read(), laterValue());
    EXPECT_TRUE(platform::isHidden(file()));
    EXPECT_TRUE(leftovers().empty());
}

TEST_F(VdiFileProcesses, TwoProcessesSavingAndReadingNeverFailOrSeeHalfAFile) {
    // Both start before either is waited for, or they would run one after the other. No value is
    // saved beforehand: each worker reads only after its own save.
    const pid_t a = spawn("rounds a", "rounds-a.log");
    const pid_t b = spawn("rounds b", "rounds-b.log");
    ASSERT_GT(a, 0);
    ASSERT_GT(b, 0);
    EXPECT_EQ(waitFor(a), 0) << testsupport::readFile(logs_[0]);
    EXPECT_EQ(waitFor(b), 0) << testsupport::readFile(logs_[1]);
    const std::wstring last = read();
    // Whichever worker saved last, its final round was 299, so the value left is its
    // 2500-character one.
    EXPECT_TRUE(last == roundValue('a', 1) || last == roundValue('b', 1));
    EXPECT_TRUE(leftovers().empty());
}

}  // namespace
