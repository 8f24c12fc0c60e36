// Client processes that exit while their requests still run: a C client loads
// the library, starts eight requests against a service that answers after a
// few milliseconds and leaves main after 0 to 40 ms. Every second one first
// registers a slow exit handler of its own. Every one must exit with 0. Ending
// at any moment, by exit() from a callback or by kill -9 too, a client leaves
// no token in the temp folder when no helper is installed.
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <unistd.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "api/async_test_support.h"
#include "platform/paths.h"
#include "platform/unix/syscalls.h"
#include "support/child_process.h"
#include "support/https_stand_in.h"
#include "support/scoped_env.h"
#include "support/test_root.h"
#include "support/test_worker.h"
#include "support/unique_fd.h"

namespace {

using namespace std::chrono_literals;
using testsupport::answer;

// The session's host is the production host, so the identity update after a
// principal save reaches the same stand-in.
constexpr char kHost[] = "identity.kesta.com";

// The child's wait status, or -1 when it did not end within the limit (it is killed then).
int waitWithin(pid_t pid, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    int status = 0;
    while (::waitpid(pid, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            return -1;
        }
        std::this_thread::sleep_for(2ms);
    }
    return status;
}

struct Outcomes {
    int clean = 0, crashed = 0, failed = 0, hung = 0;
};

// Runs the clients eight at a time; `argsFor` gives each client's arguments
// after the library and the host. With `killWithin`, each is killed with
// SIGKILL at a random moment within that time.
template <typename ArgsFor>
Outcomes runClients(int clients, ArgsFor argsFor, std::chrono::milliseconds killWithin = 0ms) {
    constexpr int kAtOnce = 8;
    std::mt19937 random(std::random_device{}());
    Outcomes outcomes;
    for (int first = 0; first < clients; first += kAtOnce) {
        std::vector<pid_t> wave;
        for (int i = first; i < first + kAtOnce && i < clients; ++i) {
            std::vector<std::string> args{TEVLIB_SHARED_PATH, kHost};
            for (std::string& arg : argsFor(i)) args.push_back(std::move(arg));
            wave.push_back(testsupport::spawnProgram(EXIT_WITH_REQUESTS_PATH, args));
            if (wave.back() <= 0) {
                ADD_FAILURE() << "client not started";
                wave.pop_back();
            }
        }
        if (killWithin > 0ms) {
            // Each one at its own moment after the wave started.
            std::vector<std::chrono::milliseconds> at;
            for (std::size_t i = 0; i < wave.size(); ++i) at.emplace_back(random() % (killWithin.count() + 1));
            const auto started = std::chrono::steady_clock::now();
            std::vector<std::size_t> order(wave.size());
            for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
            std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return at[a] < at[b]; });
            for (std::size_t i : order) {
                std::this_thread::sleep_until(started + at[i]);
                ::kill(wave[i], SIGKILL);
            }
        }
        for (pid_t pid : wave) {
            const int status = waitWithin(pid, 30s);
            if (status == -1) ++outcomes.hung;
            else if (WIFSIGNALED(status)) ++outcomes.crashed;
            else if (WEXITSTATUS(status) != 0) ++outcomes.failed;
            else ++outcomes.clean;
        }
    }
    return outcomes;
}

// The files below the temp folder that hold the device token or the refresh token.
std::vector<std::string> filesHoldingTokens() {
    const std::string deviceToken = asynctest::deviceToken("user-1");
    std::vector<std::string> found;
    std::error_code ec;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(platform::tempFolder(), ec)) {
        if (!entry.is_regular_file(ec)) continue;
        const std::string content = testsupport::readFile(entry.path());
        if (content.find(deviceToken) != std::string::npos || content.find("RT-1") != std::string::npos)
            found.push_back(entry.path().filename().string());
    }
    return found;
}

std::string joined(const std::vector<std::string>& names) {
    std::string text;
    for (const std::string& name : names) text += " " + name;
    return text;
}

class ProcessExit : public testsupport::HermeticTest {
protected:
    void SetUp() override {
        // A client that leaves with requests running still holds their memory
        // then, so the leak check has nothing to say, and its stop-the-world
        // scan itself fails while worker threads come and go. The rest of the
        // address checks stay on for the clients.
        const char* asan = std::getenv("ASAN_OPTIONS");
        env_.set("ASAN_OPTIONS", std::string(asan ? asan : "") + ":detect_leaks=0");
        standIn_.routeLibraryHere(env_, kHost);
        auto slow = answer(200, R"({"userId":"user-1","device_token":")" + asynctest::deviceToken("user-1") +
                                    R"(","access_token":"AT-1","refresh_token":"RT-1","expires_in":"3600"})");
        slow.whileAnswering = [] { std::this_thread::sleep_for(3ms); };
        standIn_.setFallback(slow);
        // A stored device token, so that the access-token requests start too.
        ASSERT_TRUE(asynctest::prepareStore(asynctest::StoreState::principal, asynctest::deviceToken("user-1"),
                                            "device-1"));
    }

    testsupport::ScopedEnv env_;
    testsupport::HttpsStandIn standIn_{root_.path() / "stand-in", kHost};
};

TEST_F(ProcessExit, ClientsLeavingWithRequestsInFlightExitCleanly) {
    constexpr int kClients = 40;
    const Outcomes o = runClients(kClients, [](int i) {
        std::vector<std::string> args{std::to_string(i % 41)};
        if (i % 2) args.emplace_back("slow-atexit");
        return args;
    });
    std::printf("exit with requests in flight: %d of %d clean, %d crashed, %d failed, %d hung\n", o.clean, kClients,
                o.crashed, o.failed, o.hung);
    EXPECT_EQ(o.clean, kClients);
    EXPECT_GT(standIn_.received().size(), 0u);

    // Writes cut off by an exit left whole records behind.
    std::string token, id, profile;
    EXPECT_EQ(getPrincipalFromSecureStore(getSecureStoreMutex(), token, id), 0);
    EXPECT_EQ(token, asynctest::deviceToken("user-1"));
    EXPECT_EQ(getProfileInfoFromSecureStore(getSecureStoreMutex(), profile), 0);
    EXPECT_NE(profile.find("<UserID>user-1</UserID>"), std::string::npos);
}

// Set in a worker process: the root of the test that started it, and its
// routes (a test process goes offline at its start).
constexpr const char* kWorkerRootVar = "TEVLIB_PROCESS_EXIT_WORKER_ROOT";
constexpr const char* kWorkerRoutesVar = "TEVLIB_PROCESS_EXIT_WORKER_ROUTES";
// A worker's exit code when it ended as a file landed in the temp folder.
constexpr int kEndedAsAFileLanded = 42;

std::string workerTempFolder;  // where a landing file ends the worker
int (*realRename)(const char*, const char*) = nullptr;

// A file moved into its place in the temp folder (a helper document's last
// step) ends the process at once, before anything else is done with it.
int renameThenEnd(const char* from, const char* to) {
    const int result = realRename(from, to);
    if (result == 0 && std::string(to).rfind(workerTempFolder + "/", 0) == 0) ::_exit(kEndedAsAFileLanded);
    return result;
}

// The other process's half: in the starting test's folders, a principal save
// (whose identity update has its grant in flight) in a process that ends the
// moment a file lands in the temp folder.
TEST(ProcessExitWorker, Run) {
    const char* root = std::getenv(kWorkerRootVar);
    const char* routes = std::getenv(kWorkerRoutesVar);
    if (!root || !routes) GTEST_SKIP() << "runs only as a worker of ProcessExit";
    testsupport::ScopedEnv env;
    env.set("TEVLIB_HTTPS_CONNECT_TO", routes);
    const std::filesystem::path base(root);
    env.set("TMPDIR", (base / "tmp").string());
    env.set("HOME", (base / "home").string());
    env.set("XDG_DATA_HOME", (base / "data").string());
    env.set("XDG_CONFIG_HOME", (base / "config").string());
    env.set("XDG_RUNTIME_DIR", (base / "runtime").string());
    env.set("TEVLIB_MACHINE_ROOT", (base / "machine").string());
    workerTempFolder = platform::tempFolder().string();
    realRename = platform::unix_sys::sysCalls().rename_noreplace;
    platform::unix_sys::sysCalls().rename_noreplace = &renameThenEnd;
    savePrincipalInSecureStore(getSecureStoreMutex(), asynctest::deviceToken("user-1"), "device-1");
    platform::unix_sys::resetSysCalls();
}

// The identity update after each sign-in finds no helper installed, so no
// document with the tokens may be left, however the process ended: one
// process ends the moment a file lands in the temp folder, where a document
// written before the helper was looked for would be left behind.
TEST_F(ProcessExit, ClientsEndingWithRequestsInFlightLeaveNoTokenInTheTempFolder) {
    const std::size_t receivedBefore = standIn_.received().size();
    const std::string log = (root_.path() / "worker.log").string();
    const pid_t worker = testsupport::spawnTestWorker(
        "ProcessExitWorker.Run",
        {std::string(kWorkerRootVar) + "=" + root_.path().string(),
         std::string(kWorkerRoutesVar) + "=" + std::getenv("TEVLIB_HTTPS_CONNECT_TO")},
        log);
    ASSERT_GT(worker, 0);
    const int status = waitWithin(worker, 30s);
    ASSERT_TRUE(status != -1 && WIFEXITED(status)) << testsupport::readFile(log);
    EXPECT_NE(WEXITSTATUS(status), kEndedAsAFileLanded) << "a file landed in the temp folder";
    EXPECT_EQ(WEXITSTATUS(status), 0) << testsupport::readFile(log);
    EXPECT_GT(standIn_.received().size(), receivedBefore) << "the identity update's grant";
    EXPECT_TRUE(filesHoldingTokens().empty()) << joined(filesHoldingTokens());

    constexpr int kClients = 100;
    const Outcomes o = runClients(kClients, [](int i) {
        if (i % 2) return std::vector<std::string>{"3000", "exit-in-callback"};
        return std::vector<std::string>{std::to_string(i % 41)};
    });
    EXPECT_EQ(o.clean, kClients);
    const std::vector<std::string> left = filesHoldingTokens();
    std::printf("%d clients, half exiting from a callback: %zu files in the temp folder hold a token:%s\n", kClients,
                left.size(), joined(left).c_str());
    EXPECT_TRUE(left.empty()) << joined(left);
}

// Each client is killed the moment a new file appears in the temp folder, or
// at a random moment within 200 ms when none does.
TEST_F(ProcessExit, ClientsKilledWithRequestsInFlightLeaveNoTokenInTheTempFolder) {
    constexpr int kClients = 32;
    const std::filesystem::path temp = platform::tempFolder();
    std::mt19937 random(std::random_device{}());
    int killed = 0, killedAtANewFile = 0;
    for (int i = 0; i < kClients; ++i) {
        testsupport::UniqueFd watch(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
        ASSERT_TRUE(watch);
        ASSERT_GE(::inotify_add_watch(watch.get(), temp.c_str(), IN_CREATE | IN_MOVED_TO), 0);
        std::set<std::string> present;
        std::error_code ec;
        for (const auto& entry : std::filesystem::directory_iterator(temp, ec)) present.insert(entry.path().filename());
        const pid_t pid = testsupport::spawnProgram(EXIT_WITH_REQUESTS_PATH, {TEVLIB_SHARED_PATH, kHost, "3000"});
        ASSERT_GT(pid, 0);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(random() % 201);
        bool newFile = false;
        while (!newFile && std::chrono::steady_clock::now() < deadline) {
            pollfd ready{watch.get(), POLLIN, 0};
            if (::poll(&ready, 1, 1) <= 0) continue;
            alignas(inotify_event) char events[4096];
            const ssize_t n = ::read(watch.get(), events, sizeof events);
            for (ssize_t at = 0; at < n;) {
                const auto* event = reinterpret_cast<const inotify_event*>(events + at);
                if (event->len > 0 && !present.count(event->name)) newFile = true;
                at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            }
        }
        ::kill(pid, SIGKILL);
        const int status = waitWithin(pid, 30s);
        if (WIFSIGNALED(status)) ++killed;
        if (newFile) ++killedAtANewFile;
    }
    EXPECT_EQ(killed, kClients);
    const std::vector<std::string> left = filesHoldingTokens();
    std::printf("%d clients killed (%d as a new file appeared): %zu files in the temp folder hold a token:%s\n",
                kClients, killedAtANewFile, left.size(), joined(left).c_str());
    EXPECT_TRUE(left.empty()) << joined(left);
}

// Workers may run the library's code after the caller closed it, so closing it
// never unloads it.
TEST(LibraryLifetime, TheLibraryStaysLoadedPastItsLastClose) {
    ASSERT_EQ(dlopen(TEVLIB_SHARED_PATH, RTLD_NOW | RTLD_NOLOAD), nullptr) << "loaded earlier in this process";
    void* handle = dlopen(TEVLIB_SHARED_PATH, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(handle, nullptr) << dlerror();
    dlclose(handle);
    EXPECT_NE(dlopen(TEVLIB_SHARED_PATH, RTLD_NOW | RTLD_NOLOAD), nullptr);
}

}  // namespace
