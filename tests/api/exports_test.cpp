// The library as a client sees it: loaded with dlopen, driven through its exports.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>

#include "platform/paths.h"
#include "support/loaded_library.h"
#include "support/log_reader.h"
#include "support/test_root.h"
#include "tevlib.h"

namespace {

using testsupport::LoadedLibrary;

// Every test gets its own fixture and loads the library through it; a failed load ends the test in
// SetUp with the loader's message. The address of context_ serves only as a recognisable pointer
// that a session hands back to callbacks.
class Exports : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(lib_.loaded()) << dlerror(); }
    LoadedLibrary lib_;
    int context_ = 0;
};

TEST_F(Exports, SessionsOpenAndReleaseThroughTheCInterface) {
    auto createRef = TEV_FN(lib_, TEV_createRef);
    auto createRefEx = TEV_FN(lib_, TEV_createRefEx);
    auto createRefForProductVersion = TEV_FN(lib_, TEV_createRefForProductVersion);
    auto createRefExWithXMLParams = TEV_FN(lib_, TEV_createRefExWithXMLParams);
    auto releaseRef = TEV_FN(lib_, TEV_releaseRef);
    // Checked before the first call, since calling an export that was not found would crash the
    // test instead of failing it.
    ASSERT_TRUE(createRef && createRefEx && createRefForProductVersion && createRefExWithXMLParams && releaseRef);

    // One session from each of the four ways to open one, so that all of them go through the same
    // release checks.
    TEVRef refs[] = {
        createRef(&context_, 0),
        createRefEx(&context_, "h.example.test"),
        createRefForProductVersion(&context_, "V1GM"),
        createRefExWithXMLParams(&context_, "<kfaArgs><locale>de_DE</locale></kfaArgs>"),
    };
    // Taken by reference, so the second release sees whatever the first left in the variable. It
    // answers 2, while a null pointer in place of the variable answers 1 below.
    for (TEVRef& ref : refs) {
        ASSERT_NE(ref, 0u);
        EXPECT_EQ(releaseRef(&ref), 0);
        EXPECT_EQ(releaseRef(&ref), 2);
    }
    // An empty product version and an unclosed document open no session, which shows as the
    // reference 0.
    EXPECT_EQ(createRefForProductVersion(&context_, ""), 0u);
    EXPECT_EQ(createRefExWithXMLParams(&context_, "<kfaArgs>"), 0u);
    EXPECT_EQ(releaseRef(nullptr), 1);
}

TEST_F(Exports, TheLibraryWritesItsOwnLog) {
    // Placed before the session is created, so that the creation's own lines count as new.
    testsupport::LogCursor log;
    auto createRef = TEV_FN(lib_, TEV_createRef);
    auto releaseRef = TEV_FN(lib_, TEV_releaseRef);
    TEVRef ref = createRef(&context_, 0);
    ASSERT_NE(ref, 0u);
    releaseRef(&ref);
    auto bytes = testsupport::readFile(platform::tempFolder() / "Zolan.log");
    ASSERT_GE(bytes.size(), 2u);
    // FF FE is the byte order mark of little-endian UTF-16, which has to open the file.
    EXPECT_EQ(bytes.substr(0, 2), std::string("\xFF\xFE"));
    // Other INFO lines may stand among these three, and their order is not checked.
    EXPECT_THAT(log.newMessages("INFO"), ::testing::IsSupersetOf({"Creating TEVLib instance ...",
                                                                   "Releasing TEVLib instance",
                                                                   "TEVLib instance released ..."}));
}

TEST_F(Exports, GroupAndFeatureFlagExportsAnswerSuccess) {
    testsupport::LogCursor log;
    EXPECT_EQ(TEV_FN(lib_, TEV_fetchFeatureFlags)(), 0);
    EXPECT_EQ(TEV_FN(lib_, TEV_registerClientToGroup)(), 0);
    EXPECT_EQ(TEV_FN(lib_, TEV_deregisterClientFromGroup)(), 0);
    // The feature-flag line is written once a session creation has switched logging on.
    TEVRef ref = TEV_FN(lib_, TEV_createRef)(&context_, 0);
    // A second cursor skips the lines that creating the session wrote, because ElementsAre accepts
    // exactly one line here.
    testsupport::LogCursor after;
    EXPECT_EQ(TEV_FN(lib_, TEV_fetchFeatureFlags)(), 0);
    EXPECT_THAT(after.newMessages("INFO"), ::testing::ElementsAre("Performing fetch feature flags..."));
    TEV_FN(lib_, TEV_releaseRef)(&ref);
}

TEST_F(Exports, TheReleaseFlagAnswersFailureWithoutACallback) {
    // Static storage lets the lambda count without a capture; with a capture it would not convert
    // to the plain function pointer the export takes.
    static std::atomic<int> callbacks{0};
    ClientCallbackFn cb = [](int, const char*, void*) {
        ++callbacks;
        return 0;
    };
    TEVRef ref = TEV_FN(lib_, TEV_createRef)(&context_, 0);
    EXPECT_EQ(TEV_FN(lib_, TEV_fetchReleaseFlag)(ref, "c", "a", cb), 1);  // no feature-gate server
    EXPECT_EQ(callbacks, 0);
    TEV_FN(lib_, TEV_releaseRef)(&ref);
}

// Atomic, because the callback may run on another thread than the test that reads these values.
std::atomic<int> asyncCalls{0};
std::atomic<int> asyncStatus{-1};
std::atomic<void*> asyncContext{nullptr};
int asyncCallback(int status, const char*, void* context) {
    asyncStatus = status;
    asyncContext = context;
    // Counted last, so whoever sees the new count also finds the status and context of that call.
    ++asyncCalls;
    return 0;
}

TEST_F(Exports, AsynchronousExportsCheckTheirArgumentsAndAnswerOnce) {
    TEVRef ref = TEV_FN(lib_, TEV_createRef)(&context_, 0);
    ASSERT_NE(ref, 0u);
    EXPECT_EQ(TEV_FN(lib_, TEV_fetchAccessToken)(ref, nullptr, "s", "u", "a", "openid", &asyncCallback), 2);
    EXPECT_EQ(TEV_FN(lib_, TEV_QPLLogin)(ref, "<kfaArgs>", &asyncCallback), 1);  // not well-formed
    EXPECT_EQ(TEV_FN(lib_, TEV_QPLLogin)(0x1234, "<kfaArgs/>", &asyncCallback), 2);
    // A call refused by its return value must not report through the callback too, or the client
    // would handle one failure twice.
    EXPECT_EQ(asyncCalls, 0);

    // The expectation above does not end the test when it fails, so the count starts afresh for
    // the accepted request.
    asyncCalls = 0;
    const char* login =
        "<kfaArgs><userName>u</userName><userPassword>p</userPassword><clientId>c</clientId>"
        "<clientSecret>s</clientSecret><deviceId>d</deviceId><deviceName>n</deviceName>"
        "<scope>openid</scope><state>x</state></kfaArgs>";
    // The 0 says only that the request was accepted; its outcome comes through the callback as
    // asyncStatus.
    ASSERT_EQ(TEV_FN(lib_, TEV_QPLLogin)(ref, login, &asyncCallback), 0);
    // The release waits for the running request, whose callback then has come.
    EXPECT_EQ(TEV_FN(lib_, TEV_releaseRef)(&ref), 0);
    EXPECT_EQ(asyncCalls, 1);
    EXPECT_EQ(asyncStatus, TEV_ERROR_HTTPFAILURE);  // the service's hosts are offline in the tests
    // The pointer given to createRef comes back as the callback's third argument.
    EXPECT_EQ(asyncContext, &context_);
}

}  // namespace
