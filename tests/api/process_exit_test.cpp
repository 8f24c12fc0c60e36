// Client processes that exit while their requests still run: a C client loads
// the library, starts eight requests against a service that answers after a
// few milliseconds and leaves main after 0 to 40 ms. Every second one first
// registers a slow exit handler of its own. Every one must exit with 0.
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "api/async_test_support.h"
#include "support/child_process.h"
#include "support/https_stand_in.h"
#include "support/scoped_env.h"
#include "support/test_root.h"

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
    constexpr int kAtOnce = 8;
    int clean = 0, crashed = 0, failed = 0, hung = 0;
    for (int first = 0; first < kClients; first += kAtOnce) {
        std::vector<pid_t> wave;
        for (int i = first; i < first + kAtOnce && i < kClients; ++i) {
            std::vector<std::string> args{TEVLIB_SHARED_PATH, kHost, std::to_string(i % 41)};
            if (i % 2) args.emplace_back("slow-atexit");
            wave.push_back(testsupport::spawnProgram(EXIT_WITH_REQUESTS_PATH, args));
            ASSERT_GT(wave.back(), 0);
        }
        for (pid_t pid : wave) {
            const int status = waitWithin(pid, 30s);
            if (status == -1) ++hung;
            else if (WIFSIGNALED(status)) ++crashed;
            else if (WEXITSTATUS(status) != 0) ++failed;
            else ++clean;
        }
    }
    std::printf("exit with requests in flight: %d of %d clean, %d crashed, %d failed, %d hung\n", clean, kClients,
                crashed, failed, hung);
    EXPECT_EQ(clean, kClients);
    EXPECT_GT(standIn_.received().size(), 0u);

    // Writes cut off by an exit left whole records behind.
    std::string token, id, profile;
    EXPECT_EQ(getPrincipalFromSecureStore(getSecureStoreMutex(), token, id), 0);
    EXPECT_EQ(token, asynctest::deviceToken("user-1"));
    EXPECT_EQ(getProfileInfoFromSecureStore(getSecureStoreMutex(), profile), 0);
    EXPECT_NE(profile.find("<UserID>user-1</UserID>"), std::string::npos);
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
