#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

#include "api/guid_string.h"
#include "api/request_data.h"
#include "api/shared_object_registry.h"
#include "api/tev_lib_data.h"
#include "api/tev_lib_impl.h"
#include "logging/legacy_logger.h"
#include "support/loaded_library.h"
#include "support/log_reader.h"
#include "tevlib.h"

namespace {

using namespace std::chrono_literals;

std::wstring keyOf(TEVRef ref) {
    std::wstring key;
    refToSharedObjectKey(ref, key);
    return key;
}

// A running request keeps its session in the registry under a request key of
// its own until it ends; these tests play that part by hand.
class RunningRequest {
public:
    explicit RunningRequest(TEVRef ref) {
        newGuidString(key_);
        // This local share ends with the constructor, so afterwards only the registry entry under
        // key_ holds the session for the request.
        auto session = SharedObjectRegistry::getInstance().find(keyOf(ref));
        EXPECT_NE(session, nullptr);
        SharedObjectRegistry::getInstance().addOrReplace(key_, session);
    }
    // May run after an explicit finish; removing an absent key does nothing.
    ~RunningRequest() { finish(); }
    void finish() { SharedObjectRegistry::getInstance().remove(key_); }
    const std::wstring& key() const { return key_; }

private:
    std::wstring key_;
};

class SessionRelease : public ::testing::Test {
protected:
    // The log writes nothing before the first session creation has switched it on.
    void SetUp() override { Logger::getInstance().initialize(); }
    TEVLibImpl impl_;
    int context_ = 0;
};

TEST_F(SessionRelease, AnswersByWhatTheHandleNames) {
    testsupport::LogCursor log;
    // A null pointer and a pointer to zero are told apart from an unknown handle: both answer 1
    // and log the same warning.
    EXPECT_EQ(impl_.releaseRef(nullptr), 1);
    TEVRef zero = 0;
    EXPECT_EQ(impl_.releaseRef(&zero), 1);
    EXPECT_THAT(log.newMessages("WARN"), ::testing::ElementsAre("TEVRef is invalid during 'TEV_ReleaseRef'",
                                                                "TEVRef is invalid during 'TEV_ReleaseRef'"));

    TEVRef ref = impl_.createRef(&context_, 0);
    ASSERT_NE(ref, 0u);
    TEVRef copy = ref;
    testsupport::LogCursor releaseLog;
    EXPECT_EQ(impl_.releaseRef(&ref), 0);
    EXPECT_EQ(ref, copy);  // the caller's variable is left alone
    EXPECT_THAT(releaseLog.newMessages("INFO"),
                ::testing::ElementsAre("Releasing TEVLib instance", "TEVLib instance released ..."));
    EXPECT_EQ(SharedObjectRegistry::getInstance().find(keyOf(ref)), nullptr);
    // The variable still holds the old value, so a repeated release reaches the lookup and finds
    // nothing.
    EXPECT_EQ(impl_.releaseRef(&ref), 2);

    TEVRef neverOpened = 0x1234;  // below every handle the library issues
    EXPECT_EQ(impl_.releaseRef(&neverOpened), 2);
}

TEST_F(SessionRelease, WaitsForTheRunningRequestsOfTheSession) {
    TEVRef ref = impl_.createRef(&context_, 0);
    ASSERT_NE(ref, 0u);
    RunningRequest request(ref);

    std::atomic<bool> returned{false};
    // Needs a thread of its own because the call blocks; with a deferred launch it would not start
    // until get().
    auto release = std::async(std::launch::async, [&] {
        int rc = impl_.releaseRef(&ref);
        returned = true;
        return rc;
    });
    // The handle is dead at once, while the request still finds its session.
    while (SharedObjectRegistry::getInstance().find(keyOf(ref)) != nullptr) std::this_thread::yield();
    // The request's entry has its own key, so removing the handle's key does not touch it.
    EXPECT_NE(SharedObjectRegistry::getInstance().find(request.key()), nullptr);
    EXPECT_EQ(release.wait_for(200ms), std::future_status::timeout);
    EXPECT_FALSE(returned);

    // Removes the last owner, which destroys the session and lets the waiting release return.
    request.finish();
    EXPECT_EQ(release.get(), 0);
}

TEST_F(SessionRelease, OfTwoConcurrentReleasesOnlyOneWaits) {
    // Which thread wins depends on scheduling, so the race is repeated.
    for (int round = 0; round < 20; ++round) {
        TEVRef ref = impl_.createRef(&context_, 0);
        ASSERT_NE(ref, 0u);
        RunningRequest request(ref);
        // Each thread gets its own copy of the handle, so they compete only for the registry entry
        // and not for a variable.
        TEVRef a = ref, b = ref;
        auto first = std::async(std::launch::async, [&] { return impl_.releaseRef(&a); });
        auto second = std::async(std::launch::async, [&] { return impl_.releaseRef(&b); });
        // Whichever lost the race answers 2 without waiting for the request.
        auto lost = [&]() -> std::future<int>* {
            // Polls both in turn, because either may lose. The loop ends, since the loser returns
            // at once, while the winner cannot return before the request is finished.
            for (;;) {
                if (first.wait_for(1ms) == std::future_status::ready) return &first;
                if (second.wait_for(1ms) == std::future_status::ready) return &second;
            }
        }();
        EXPECT_EQ(lost->get(), 2);
        request.finish();
        auto& winner = lost == &first ? second : first;
        // The bounded wait turns a release that hangs after the request ended into a failed
        // assertion at this line.
        ASSERT_EQ(winner.wait_for(10s), std::future_status::ready);
        EXPECT_EQ(winner.get(), 0);
    }
}

TEST_F(SessionRelease, ReleasesFromManyThreadsEachEndOnce) {
    std::vector<TEVRef> refs;
    for (int i = 0; i < 32; ++i) refs.push_back(impl_.createRef(&context_, 0));
    std::atomic<int> released{0}, unknown{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            // A copy per iteration, so the four threads never pass the same variable to
            // releaseRef.
            for (TEVRef ref : refs) {
                int rc = impl_.releaseRef(&ref);
                (rc == 0 ? released : unknown)++;
            }
        });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(released, 32);
    // 4 threads times 32 handles make 128 releases; 32 of them win and the other 96 find the
    // handle gone.
    EXPECT_EQ(unknown, 3 * 32);
}

// What a callback that releases its own session saw.
struct ReleaseInsideCallback {
    TEVLibImpl* impl = nullptr;
    TEVRef ref = 0;
    std::promise<int> answered;
    std::atomic<bool> stillRegistered{false};

    static inline ReleaseInsideCallback* current = nullptr;
    static int callback(int, const char*, void*) {
        ReleaseInsideCallback& self = *current;
        TEVRef ref = self.ref;
        const int rc = self.impl->releaseRef(&ref);
        self.stillRegistered = SharedObjectRegistry::getInstance().find(keyOf(self.ref)) != nullptr;
        self.answered.set_value(rc);
        return 0;
    }
};

// A release from inside one of the session's own callbacks would wait for that
// very callback to end: it is refused at once, and the session stays open until
// a release from another thread, which waits for the request as ever.
TEST_F(SessionRelease, FromTheSessionsOwnCallbackIsRefusedAndTheSessionStaysReleasable) {
    TEVRef ref = impl_.createRef(&context_, 0);
    ASSERT_NE(ref, 0u);
    ReleaseInsideCallback inside;
    inside.impl = &impl_;
    inside.ref = ref;
    ReleaseInsideCallback::current = &inside;
    std::future<int> answered = inside.answered.get_future();

    testsupport::LogCursor log;
    // A request type without a handler: its worker answers the callback at once.
    auto record = std::make_unique<RequestData>(ref, "client", "secret", "user", nullptr, "openid", nullptr, nullptr,
                                                &ReleaseInsideCallback::callback);
    record->requestType = "noSuchRequest";
    ASSERT_EQ(impl_.createThread(SharedObjectRegistry::getInstance().find(keyOf(ref)), std::move(record)), 0);

    ASSERT_EQ(answered.wait_for(10s), std::future_status::ready) << "the release inside the callback waits for itself";
    EXPECT_EQ(answered.get(), TEV_ERROR_ANOTHER_REQUEST_IN_PROCESS);
    EXPECT_TRUE(inside.stillRegistered);
    EXPECT_THAT(log.newMessages("WARN"), ::testing::Contains("TEV_releaseRef called from a request of its own session"));

    EXPECT_EQ(impl_.releaseRef(&ref), USER_AUTH_SUCCESS);
    EXPECT_EQ(SharedObjectRegistry::getInstance().find(keyOf(ref)), nullptr);
    ReleaseInsideCallback::current = nullptr;
}

// Through the C interface, as a client holding a stale copy of a handle uses
// it: the handle of a released session never reaches a session opened later.
TEST(SessionHandles, AReleasedHandleNeverReachesALaterSession) {
    testsupport::LoadedLibrary lib;
    ASSERT_TRUE(lib.loaded());
    auto open = TEV_FN(lib, TEV_createRefEx);
    auto release = TEV_FN(lib, TEV_releaseRef);
    auto setProxy = TEV_FN(lib, TEV_setProxyCredentialsInTEVLibSession);
    auto getProxy = TEV_FN(lib, TEV_getProxyCredentialsFromTEVLibSession);
    auto releaseData = TEV_FN(lib, TEV_releaseData);
    int context = 0;
    // If handles were memory addresses, a new session could receive the one just freed, but only
    // when the allocator happens to reuse it. Many rounds give that a chance to show.
    for (int round = 0; round < 200; ++round) {
        SCOPED_TRACE(round);
        TEVRef a = open(&context, "a.example.test");
        ASSERT_NE(a, 0u);
        // Copied before the release, so the stale value does not depend on what the export does
        // with the caller's variable.
        const TEVRef stale = a;
        ASSERT_EQ(release(&a), USER_AUTH_SUCCESS);

        TEVRef b = open(&context, "b.example.test");
        ASSERT_NE(b, 0u);
        ASSERT_EQ(setProxy(b, "owner", "owners-password", false), USER_AUTH_SUCCESS);
        // Session b is open at this point, so the refusal shows that the old handle does not lead
        // to it.
        EXPECT_EQ(setProxy(stale, "intruder", "intruders-password", false), TEV_ERROR_INVALID_ARGUMENTS);
        // The export takes a pointer to a modifiable handle, and stale is const.
        TEVRef staleCopy = stale;
        EXPECT_EQ(release(&staleCopy), TEV_ERROR_INVALID_ARGUMENTS);

        char* document = nullptr;
        ASSERT_EQ(getProxy(b, &document), USER_AUTH_SUCCESS);
        // The document still holds the pair that was set through b, so neither stale call changed
        // or ended that session.
        EXPECT_STREQ(document,
                     "<ProxyCredentials><proxyUsername>b3duZXI=</proxyUsername>"
                     "<proxyPassword>b3duZXJzLXBhc3N3b3Jk</proxyPassword></ProxyCredentials>");
        // The document belongs to the caller and is given back in each round, before its session
        // is released.
        releaseData(b, 0, &document);
        EXPECT_EQ(release(&b), USER_AUTH_SUCCESS);
    }
}

}  // namespace
