/*
 * Runs requests through TEVLibImpl::createThread on registered sessions and checks what reaches
 * the client callback: status, context, thread and number of calls. A typical test opens a session
 * with createRef, lets start build and hand over a RequestData, waits on the shared Calls record
 * and then releases the handle. The callbacks are plain functions, so they find the current test's
 * record through the file-level pointer calls, which SetUp has to set before a request starts.
 * Later tests hold a callback open or load many sessions at once to show that releaseRef waits for
 * the requests of its session.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <future>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>
#include <vector>

#include "api/client_callback.h"
#include "api/request_data.h"
#include "api/shared_object_registry.h"
#include "api/tev_lib_data.h"
#include "api/tev_lib_impl.h"
#include "logging/legacy_logger.h"
#include "support/log_reader.h"

namespace {

using namespace std::chrono_literals;

// The result shares ownership, so a test that stored it would itself keep the session alive and a
// release would go on waiting.
std::shared_ptr<TEVLibData> sessionOf(TEVRef ref) {
    std::wstring key;
    refToSharedObjectKey(ref, key);
    return SharedObjectRegistry::getInstance().find(key);
}

// What the callbacks of one test saw.
struct Calls {
    std::mutex lock;
    std::condition_variable changed;
    std::vector<std::tuple<int, std::string, void*, std::thread::id>> seen;

    // Null text is stored as an empty string, because a std::string must not be built from a null
    // pointer.
    void add(int status, const char* text, void* context) {
        std::lock_guard<std::mutex> g(lock);
        seen.emplace_back(status, text ? text : "", context, std::this_thread::get_id());
        changed.notify_all();
    }
    // Waits for a total since the fixture was built, not for n further calls. A call that arrived
    // before the wait began therefore still counts; the result is false if the limit passes first.
    bool waitFor(std::size_t n, std::chrono::milliseconds limit = 10s) {
        std::unique_lock<std::mutex> g(lock);
        return changed.wait_for(g, limit, [&] { return seen.size() >= n; });
    }
    std::size_t count() {
        std::lock_guard<std::mutex> g(lock);
        return seen.size();
    }
};

// A plain function pointer cannot capture the fixture, so the record is reached through this
// pointer. It must not be null while a request can still call back.
Calls* calls = nullptr;
int recordCall(int status, const char* text, void* context) {
    calls->add(status, text, context);
    return 0;
}

class RequestWorker : public ::testing::Test {
protected:
    void SetUp() override {
        Logger::getInstance().initialize();
        calls = &calls_;
    }
    // From here on a late callback would dereference null, so a test has to see its requests end
    // before it returns.
    void TearDown() override { calls = nullptr; }

    // Ownership of the record moves to createThread, and the session is passed as a temporary, so
    // the test keeps no share of it. A result of 0 means the request was started.
    int start(TEVRef ref, ClientCallbackFn fn, const std::string& requestType = "fetchTokenFromDeviceToken") {
        auto record = std::make_unique<RequestData>(ref, "client", "secret", "user", nullptr, "openid", nullptr,
                                                    nullptr, fn);
        record->requestType = requestType;
        return impl_.createThread(sessionOf(ref), std::move(record));
    }

    TEVLibImpl impl_;
    Calls calls_;
    int context_ = 0;
};

TEST_F(RequestWorker, AStartedRequestAnswersOnceOnAWorkerWithTheClientContext) {
    TEVRef ref = impl_.createRef(&context_, 0);
    const std::string unknown =
        "Unknown requestType detected in the RequestData while processing TEVLib request in a thread!";
    for (const char* type : {"fetchTokenFromDeviceToken", "QPLLogin", "logOutUserForClient", "no such type"}) {
        // All four types use one session and one record. In the second round before is 1, so the
        // wait is for a total of 2.
        const std::size_t before = calls_.count();
        testsupport::LogCursor log;
        ASSERT_EQ(start(ref, &recordCall, type), 0) << type;
        ASSERT_TRUE(calls_.waitFor(before + 1)) << type;
        // Known types without a handler end quietly; only a type nobody knows is reported.
        EXPECT_EQ(::testing::Matches(::testing::Contains(unknown))(log.newMessages("WARN")),
                  std::string(type) == "no such type")
            << type;
        // The wait above proves at least one call; the exact count after this pause rules out a
        // second.
        std::this_thread::sleep_for(50ms);  // a second callback would arrive by now
        ASSERT_EQ(calls_.count(), before + 1) << type;
        const auto& [status, text, context, thread] = calls_.seen.back();
        EXPECT_EQ(status, TEV_ERROR_FAILURE) << type;
        EXPECT_EQ(context, &context_);
        EXPECT_NE(thread, std::this_thread::get_id());
    }
    EXPECT_EQ(impl_.releaseRef(&ref), 0);
}

// The call is recorded before the throw, otherwise the waiting test would never learn that the
// callback ran.
int throwingCallback(int status, const char* text, void* context) {
    calls->add(status, text, context);
    throw std::runtime_error("client bug");
}

// An exception that leaves a thread's start function ends the process through std::terminate, so
// reaching the end of this test already shows that the worker caught it.
TEST_F(RequestWorker, ACallbackThatThrowsIsLoggedAndTheRequestStillEnds) {
    TEVRef ref = impl_.createRef(&context_, 0);
    testsupport::LogCursor log;
    ASSERT_EQ(start(ref, &throwingCallback), 0);
    ASSERT_TRUE(calls_.waitFor(1));
    // The release returns only once the request has cleaned up after itself.
    EXPECT_EQ(impl_.releaseRef(&ref), 0);
    EXPECT_THAT(log.newMessages("FATAL"),
                ::testing::ElementsAre("Exception happenend while invoking client callback function, error: client bug"));
}

std::promise<void>* gate = nullptr;
int blockingCallback(int status, const char* text, void* context) {
    calls->add(status, text, context);
    // A promise gives out its future only once; a second call on the same gate would throw
    // std::future_error. One gate therefore serves one request.
    gate->get_future().wait();
    return 0;
}

TEST_F(RequestWorker, ReleaseWaitsForRunningRequestsAndTheSessionEndsAfterTheLast) {
    std::promise<void> open;
    gate = &open;
    TEVRef ref = impl_.createRef(&context_, 0);
    // A weak_ptr observes the session without owning it; a shared_ptr here would keep expired()
    // false for good.
    std::weak_ptr<TEVLibData> watch = sessionOf(ref);
    ASSERT_EQ(start(ref, &blockingCallback), 0);
    // The callback is now inside its wait on the gate, so the release below is sure to meet a
    // running request.
    ASSERT_TRUE(calls_.waitFor(1));

    auto release = std::async(std::launch::async, [&] { return impl_.releaseRef(&ref); });
    EXPECT_EQ(release.wait_for(200ms), std::future_status::timeout);
    EXPECT_FALSE(watch.expired());  // the running request holds the session
    open.set_value();
    EXPECT_EQ(release.get(), 0);
    EXPECT_TRUE(watch.expired());
    gate = nullptr;
}

// Both warnings are expected from a single call, so the missing session must not end the checks
// before the callback is looked at. No session is opened here, hence the explicit logger start.
TEST(ClientCallback, NoCallbackAndNoSessionAreReported) {
    Logger::getInstance().initialize();
    testsupport::LogCursor log;
    ClientCallbackFn none = nullptr;
    EXPECT_FALSE(invokeClientCallback(nullptr, &none, 0, "x"));
    EXPECT_THAT(log.newMessages("WARN"),
                ::testing::ElementsAre(
                    "TEVRef is empty while involking client callback function, unable to get the client context!",
                    "Unable to detect callbackFn while invoking client callback function!"));
}

// Workers of several sessions count at the same time, so the counter is atomic.
std::atomic<int> stressCalls{0};
int countCall(int, const char*, void*) {
    ++stressCalls;
    return 0;
}

// Many sessions, many requests, released while their requests run: every
// started request answers exactly once and every session ends.
TEST_F(RequestWorker, StressManySessionsReleasedWhileRequestsRun) {
    stressCalls = 0;
    std::atomic<int> started{0};
    std::vector<std::thread> clients;
    for (int c = 0; c < 8; ++c) {
        clients.emplace_back([&] {
            for (int s = 0; s < 10; ++s) {
                TEVRef ref = impl_.createRef(&context_, 0);
                for (int r = 0; r < 5; ++r)
                    if (start(ref, &countCall) == 0) ++started;
                EXPECT_EQ(impl_.releaseRef(&ref), 0);
            }
        });
    }
    for (auto& t : clients) t.join();
    // Every release waited for its session's requests, so all have answered.
    EXPECT_EQ(started.load(), 8 * 10 * 5);
    // With 8 clients, 10 sessions each and 5 requests per session, both counters must stand at
    // 400.
    EXPECT_EQ(stressCalls.load(), started.load());
}

}  // namespace
