/*
 * Exercises the asynchronous exports of TEVLibImpl through one open session per test: which
 * arguments they refuse, what they log, how they treat the stored device token and which callbacks
 * follow. A test compares the returned status, the log lines written since a LogCursor was made
 * and the callbacks recorded in the fixture's Calls object. Tables of cases drive most checks, and
 * exportChecks() serves both the argument test and the handle test. The local store is shared
 * state, so the fixture clears it before and after a test. Releasing the session waits for its
 * requests, so it must come before the callback recorder is detached.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "api/async_test_support.h"
#include "api/request_data.h"
#include "api/shared_object_registry.h"
#include "api/stored_device_token.h"
#include "api/tev_lib_data.h"
#include "api/tev_lib_impl.h"
#include "api/token_request_choice.h"
#include "logging/legacy_logger.h"
#include "platform/com.h"
#include "support/log_reader.h"

namespace {

using asynctest::Calls;
using asynctest::StoreState;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

using Texts = std::vector<const char*>;
using Invoke = std::function<int(TEVLibImpl&, TEVRef, const Texts&, ClientCallbackFn)>;

// Not zero, so it gets past the null-handle check and fails at the session lookup instead.
constexpr TEVRef kUnknownRef = 0x5eed;
constexpr const char* kCallback = "inCallbackFn";

// Complete enough for the token request to accept it: with an unknown handle,
// TEV_fetchAccessToken2 must get through the document and reach the session lookup.
const char* const kTokenDocument =
    "<kfaArgs><clientId>c</clientId><clientSecret>s</clientSecret><userGUID>u</userGUID><scope>openid</scope>"
    "<locale>en_US</locale></kfaArgs>";

// One export's checks after the handle: its checked arguments in check order
// (the callback last), values that pass them and how to call it.
struct ExportChecks {
    // The exported name as the log lines spell it.
    const char* operation;
    // One entry longer than `valid`, because the callback comes last and has no text. The first
    // test relies on this to tell the callback's position from a text's.
    std::vector<const char*> names;
    // Holds pointers alone, so the texts must outlive the table; string literals do.
    Texts valid;
    // Supplies fixed values for the parameters that `names` leaves out.
    Invoke invoke;
    // How a null handle and an unknown one are reported.
    const char* nullRefLine;
    // Cannot be built from `operation`: TEV_fetchAccessToken2 reports the name of
    // TEV_fetchAccessToken here.
    const char* unknownRefLine;
};

std::string invalid(const std::string& name, const std::string& operation) {
    return "Invalid argument " + name + " while invoking " + operation;
}
std::string noSession(const std::string& operation) { return "Failed to get SharedObject while invoking " + operation; }

// The order of `names` is part of what is tested: it must match the order in which the export
// checks its arguments. A newly checked argument needs its name and a valid text at the same
// index, and the lambda must pass that index on.
std::vector<ExportChecks> exportChecks() {
    return {
        {"TEV_fetchAccessToken",
         {"inClientID", "inClientSecret", "inUserAccountGuid", "inScope", kCallback},
         {"c", "s", "u", "openid"},
         [](TEVLibImpl& i, TEVRef r, const Texts& t, ClientCallbackFn cb) {
             // Indices follow `names`, not the parameter positions, so t[3] is the sixth argument.
             // The fifth and seventh are not checked; a later test passes null for both and gets
             // as far as the stored token.
             return i.fetchAccessToken(r, t[0], t[1], t[2], "sao", t[3], "en_US", cb);
         },
         "Invalid argument TEV_Ref while invoking TEV_fetchAccessToken",
         "Failed to get SharedObject while invoking TEV_fetchAccessToken"},
        {"TEV_fetchAccessToken2",
         {"inData", kCallback},
         {kTokenDocument},
         [](TEVLibImpl& i, TEVRef r, const Texts& t, ClientCallbackFn cb) { return i.fetchAccessToken2(r, t[0], cb); },
         "Invalid argument TEV_Ref while invoking TEV_fetchAccessToken2",
         // The document is read first; the session is looked up by the token request.
         "Failed to get SharedObject while invoking TEV_fetchAccessToken"},
        {"TEV_fetchIDPResponseForKey",
         {"inData", kCallback},
         {"<kfaArgs/>"},
         [](TEVLibImpl& i, TEVRef r, const Texts& t, ClientCallbackFn cb) {
             // An empty root element is enough to pass the inData check.
             return i.fetchIDPResponseForKey(r, t[0], cb);
         },
         "Failed to get SharedObject while invoking TEV_fetchIDPResponseForKey",
         "Failed to get SharedObject while invoking TEV_fetchIDPResponseForKey"},
        {"TEV_revokeDeviceToken",
         {"inUserAccountGuid", kCallback},
         {"u"},
         [](TEVLibImpl& i, TEVRef r, const Texts& t, ClientCallbackFn cb) {
             // The client ID is fixed instead of listed in `names`, since a missing one does not
             // stop a revocation; it logs a warning and goes on.
             return i.revokeDeviceToken(r, t[0], "c", nullptr, cb);
         },
         "Invalid argument TEV_Ref while invoking TEV_revokeDeviceToken",
         "Failed to get SharedObject while invoking TEV_revokeDeviceToken"},
        {"TEV_logOutUserForClient",
         {"inUserAccountGuid", "inClientID", kCallback},
         {"u", "c"},
         [](TEVLibImpl& i, TEVRef r, const Texts& t, ClientCallbackFn cb) {
             return i.logOutUserForClient(r, t[0], t[1], cb);
         },
         "Invalid argument TEV_Ref while invoking TEV_logOutUserForClient",
         "Failed to get SharedObject while invoking TEV_logOutUserForClient"},
        {"TEV_fetchContinueToken",
         {"inBearerToken", "inTargetClientId", kCallback},
         {"bearer", "target"},
         [](TEVLibImpl& i, TEVRef r, const Texts& t, ClientCallbackFn cb) {
             // The last four texts are not among the checked names, so they stay constant while
             // the first two vary.
             return i.fetchContinueToken(r, t[0], t[1], "uri", "openid", "code", "en_US", cb);
         },
         "Invalid argument TEV_Ref while invoking TEV_fetchContinueToken",
         "Failed to get SharedObject while invoking TEV_fetchContinueToken"},
        {"TEV_QPLLogin",
         {"inData", kCallback},
         {"<kfaArgs/>"},
         [](TEVLibImpl& i, TEVRef r, const Texts& t, ClientCallbackFn cb) { return i.QPLLogin(r, t[0], cb); },
         "Invalid argument TEV_Ref while invoking TEV_QPLLogin",
         "Failed to get SharedObject while invoking TEV_QPLLogin"},
        {"TEV_fetchReleaseFlag",
         {"inClientID", "inAccessToken", kCallback},
         {"c", "access"},
         [](TEVLibImpl& i, TEVRef r, const Texts& t, ClientCallbackFn cb) {
             return i.fetchReleaseFlag(r, t[0], t[1], cb);
         },
         "Invalid argument TEV_Ref while invoking TEV_fetchReleaseFlag",
         "Failed to get SharedObject while invoking TEV_fetchReleaseFlag"},
    };
}

// Runs exports against one open session; every test's callbacks are recorded.
class AsyncOperationTest : public ::testing::Test {
protected:
    // The recorder and an empty store are in place before the session opens, so nothing a request
    // does can miss the one or see leftovers in the other.
    void SetUp() override {
        Logger::getInstance().initialize();
        // The callback is a plain function without access to the fixture; this static pointer
        // leads it to the running test's record.
        Calls::current = &calls_;
        asynctest::clearStore();
        // The address of context_ is what callbacks must hand back to the client.
        ref_ = impl_.createRef(&context_, 0);
        ASSERT_NE(ref_, 0u);
    }
    void TearDown() override {
        // Must come first: a request still running would otherwise call back after the recorder is
        // gone or use the store while it is cleared. Tests that release the session themselves set
        // ref_ to 0, which skips this.
        if (ref_) impl_.releaseRef(&ref_);  // waits for every request of the session
        Calls::current = nullptr;
        asynctest::clearStore();
    }
    // The session object the exports work on, so tests can plant and read its values directly. It
    // is found through ref_, so call this before the session is released.
    std::shared_ptr<TEVLibData> session() const {
        std::wstring key;
        refToSharedObjectKey(ref_, key);
        return SharedObjectRegistry::getInstance().find(key);
    }

    TEVLibImpl impl_;
    TEVRef ref_ = 0;
    // Its address is what counts; the value is not used.
    int context_ = 0;
    // Destroyed before impl_, being declared after it, so requests must have ended by then;
    // TearDown sees to that.
    Calls calls_;
};

using AsyncOperationChecks = AsyncOperationTest;

// At each position every later argument is bad too, so the line names the
// first failing one; a text fails alike when null and when empty.
TEST_F(AsyncOperationChecks, EachExportNamesItsFirstFailingArgument) {
    for (const ExportChecks& e : exportChecks()) {
        for (std::size_t at = 0; at < e.names.size(); ++at) {
            // The cast gives both entries one type; a bare nullptr beside a text would not compile
            // in this list.
            for (const char* bad : {static_cast<const char*>(nullptr), ""}) {
                Texts texts = e.valid;
                ClientCallbackFn cb = &Calls::record;
                // For TEV_fetchAccessToken at position 2 the texts become c, s, bad, bad and the
                // callback null, and the one warning must name inUserAccountGuid.
                for (std::size_t later = at; later < e.names.size(); ++later) {
                    // The index just past the texts is the callback's.
                    if (later < texts.size()) texts[later] = bad;
                    else cb = nullptr;
                }
                testsupport::LogCursor log;
                EXPECT_EQ(e.invoke(impl_, ref_, texts, cb), TEV_ERROR_INVALID_ARGUMENTS) << e.operation << " " << at;
                // Matching exactly one line also proves that checking stops at the first failure,
                // as the later bad arguments would add lines of their own.
                EXPECT_THAT(log.newMessages("WARN"), ElementsAre(invalid(e.names[at], e.operation)))
                    << e.operation << " with " << (bad ? "empty" : "null") << " " << e.names[at];
                if (at == texts.size()) break;  // the callback has no empty form
            }
        }
    }
    // A refused call reports through its return value alone.
    EXPECT_THAT(calls_.all(), IsEmpty());
}

TEST_F(AsyncOperationChecks, TheHandleIsCheckedFirst) {
    for (const ExportChecks& e : exportChecks()) {
        // With the texts and the callback null as well, an argument check that ran ahead of the
        // handle check would log a different line.
        const Texts allBad(e.valid.size(), nullptr);
        testsupport::LogCursor nullRef;
        EXPECT_EQ(e.invoke(impl_, 0, allBad, nullptr), TEV_ERROR_INVALID_ARGUMENTS) << e.operation;
        EXPECT_THAT(nullRef.newMessages("WARN"), ElementsAre(e.nullRefLine)) << e.operation;

        testsupport::LogCursor unknownRef;
        // Valid arguments this time, so the handle is the one thing left to fail.
        EXPECT_EQ(e.invoke(impl_, kUnknownRef, e.valid, &Calls::record), TEV_ERROR_INVALID_ARGUMENTS) << e.operation;
        EXPECT_THAT(unknownRef.newMessages("WARN"), ElementsAre(e.unknownRefLine)) << e.operation;
    }
    EXPECT_THAT(calls_.all(), IsEmpty());
}

TEST_F(AsyncOperationChecks, AFailedComInitialisationAnswersFailure) {
    struct Case {
        const char* operation;
        std::function<int()> call;
        // Written out per case because the revocation's line, unlike the others, names no
        // operation.
        std::string linePrefix;
    };
    const Case cases[] = {
        {"fetchAccessToken", [&] { return impl_.fetchAccessToken(ref_, "c", "s", "u", "", "o", "", &Calls::record); },
         "Failed in initializing COM while invoking TEV_fetchAccessToken, error : "},
        {"fetchAccessToken2", [&] { return impl_.fetchAccessToken2(ref_, kTokenDocument, &Calls::record); },
         "Failed in initializing COM while invoking TEV_fetchAccessToken2, error : "},
        {"fetchIDPResponseForKey", [&] { return impl_.fetchIDPResponseForKey(ref_, "<kfaArgs/>", &Calls::record); },
         "Failed in initializing COM while invoking TEV_fetchIDPResponseForKey, error : "},
        {"revokeDeviceToken", [&] { return impl_.revokeDeviceToken(ref_, "u", "c", nullptr, &Calls::record); },
         "Failed in initializing COM error : "},
        {"QPLLogin", [&] { return impl_.QPLLogin(ref_, "<kfaArgs/>", &Calls::record); },
         "Failed in initializing COM while invoking TEV_QPLLogin, error : "},
        {"fetchReleaseFlag", [&] { return impl_.fetchReleaseFlag(ref_, "c", "a", &Calls::record); },
         "Failed in initializing COM while invoking TEV_fetchReleaseFlag, error : "},
    };
    for (const Case& c : cases) {
        testsupport::LogCursor log;
        // Arguments and handle are valid, so the injected fault is what makes the call fail.
        platform::setComInitializeFaultForTesting(platform::kE_FAIL);
        const int status = c.call();
        // Reset before any check, since a failing ASSERT leaves the test at once and would carry
        // the fault into later tests.
        platform::setComInitializeFaultForTesting(platform::kS_OK);
        EXPECT_EQ(status, TEV_ERROR_FAILURE) << c.operation;
        auto warnings = log.newMessages("WARN");
        ASSERT_EQ(warnings.size(), 1u) << c.operation;
        // Position 0 means the line starts with the prefix; the error value that follows it is
        // left unchecked.
        EXPECT_EQ(warnings[0].rfind(c.linePrefix, 0), 0u) << warnings[0];
    }
    EXPECT_THAT(calls_.all(), IsEmpty());
}

TEST_F(AsyncOperationChecks, InputDocumentsThatAreNotWellFormed) {
    struct Case {
        std::function<int(const char*)> call;
        // Differs by export: the same bad document is an invalid argument to two of them and a
        // plain failure to QPLLogin.
        int status;
        const char* line;
    };
    const Case cases[] = {
        {[&](const char* d) { return impl_.fetchAccessToken2(ref_, d, &Calls::record); }, TEV_ERROR_INVALID_ARGUMENTS,
         "Failed to init input XML while invoking TEV_fetchAccessToken2"},
        {[&](const char* d) { return impl_.fetchIDPResponseForKey(ref_, d, &Calls::record); },
         TEV_ERROR_INVALID_ARGUMENTS, "Failed to init input XML while invoking TEV_fetchIDPResponseForKey"},
        {[&](const char* d) { return impl_.QPLLogin(ref_, d, &Calls::record); }, TEV_ERROR_FAILURE,
         "Failed to initialize inputXML inData while invoking TEV_QPLLogin"},
    };
    for (const Case& c : cases) {
        // One document with a wrongly closed element and one without any markup.
        for (const char* doc : {"<kfaArgs><clientId>c</kfaArgs>", "not xml"}) {
            testsupport::LogCursor log;
            EXPECT_EQ(c.call(doc), c.status) << c.line;
            EXPECT_THAT(log.newMessages("WARN"), ElementsAre(c.line));
        }
    }
    EXPECT_THAT(calls_.all(), IsEmpty());
}

// What the token request does with the local store in each state.
using AsyncOperationDeviceToken = AsyncOperationTest;

TEST_F(AsyncOperationDeviceToken, OnlyAMissingPrincipalRemovesTheStoredProfile) {
    struct Case {
        StoreState state;
        StoredTokenRead read;
        // A missing principal makes the profile an orphan that the read removes, while a damaged
        // one leaves it in place.
        bool profileKept;
    };
    const Case cases[] = {
        {StoreState::principal, StoredTokenRead::found, true},
        {StoreState::noPrincipal, StoredTokenRead::notStored, false},
        {StoreState::damagedPrincipal, StoredTokenRead::unreadable, true},
    };
    const std::string token = asynctest::deviceToken("user-1");
    for (const Case& c : cases) {
        ASSERT_TRUE(asynctest::prepareStore(c.state, token, "device-1"));
        // Marker values show that the outputs are written on success and left alone otherwise.
        std::string readToken = "untouched", readId = "untouched";
        EXPECT_EQ(readStoredDeviceToken(readToken, readId), c.read);
        EXPECT_EQ(readToken, c.read == StoredTokenRead::found ? token : "untouched");
        EXPECT_EQ(readId, c.read == StoredTokenRead::found ? "device-1" : "untouched");
        EXPECT_EQ(asynctest::profileStored(), c.profileKept) << static_cast<int>(c.state);
        // Keeps one case's stored data out of the next.
        asynctest::clearStore();
    }
}

TEST_F(AsyncOperationDeviceToken, WithoutAUsableStoredTokenTheRequestIsNotStarted) {
    for (StoreState state : {StoreState::noPrincipal, StoreState::damagedPrincipal}) {
        ASSERT_TRUE(asynctest::prepareStore(state, asynctest::deviceToken("u"), "device-1"));
        testsupport::LogCursor log;
        // The arguments pass their checks, so the status comes from reading the store.
        EXPECT_EQ(impl_.fetchAccessToken(ref_, "c", "s", "u", nullptr, "openid", nullptr, &Calls::record),
                  TEV_ERROR_DEVICE_TOKEN_NOT_PRESENT);
        EXPECT_THAT(log.newMessages("WARN"), ElementsAre("Failed to fetch device token and device id"));
        EXPECT_THAT(log.newMessages("ERROR"),
                    ElementsAre("Failed in fetching device token from local store while generating accessToken"));
        // The read inside the request treats the profile as a direct read does: gone without a
        // principal, kept beside a damaged one.
        EXPECT_EQ(asynctest::profileStored(), state == StoreState::damagedPrincipal);
        asynctest::clearStore();
    }
    EXPECT_THAT(calls_.all(), IsEmpty());
}

TEST_F(AsyncOperationDeviceToken, TheRecordCarriesTheStoredTokenAndIdentifier) {
    const std::string token = asynctest::deviceToken("user-2");
    ASSERT_TRUE(asynctest::prepareStore(StoreState::principal, token, "device-2"));
    // Built by hand and given to prepareTokenGrant() directly, so the record can be inspected
    // without starting a worker.
    RequestData record(ref_, "c", "s", "u", nullptr, "openid", nullptr, nullptr, &Calls::record);
    ASSERT_EQ(prepareTokenGrant(*session(), record), USER_AUTH_SUCCESS);
    EXPECT_EQ(record.deviceToken, token);
    EXPECT_EQ(record.deviceId, "device-2");
    EXPECT_EQ(record.requestType, "fetchTokenFromDeviceToken");
}

// The service's hosts are offline in the tests, so the grant ends as an HTTP failure.
TEST_F(AsyncOperationDeviceToken, AStartedRequestAnswersOnceOnAWorkerWithTheClientContext) {
    ASSERT_TRUE(asynctest::prepareStore(StoreState::principal, asynctest::deviceToken("user-3"), "device-3"));
    testsupport::LogCursor log;
    ASSERT_EQ(impl_.fetchAccessToken(ref_, "c", "s", "u", nullptr, "openid", "de_DE", &Calls::record),
              USER_AUTH_SUCCESS);
    // Proves that an answer came; whether it was the only one is settled after the release below.
    ASSERT_TRUE(calls_.waitFor(1));
    // Counting before this could miss a second callback still on its way.
    impl_.releaseRef(&ref_);  // the worker has ended once this returns
    // Keeps TearDown from releasing the session again.
    ref_ = 0;
    const auto seen = calls_.all();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].status, TEV_ERROR_HTTPFAILURE);
    EXPECT_EQ(seen[0].context, &context_);
    // The client must not be called back on the thread that made the request.
    EXPECT_NE(seen[0].thread, std::this_thread::get_id());
    EXPECT_THAT(log.newMessages("INFO"), Contains("Performing fetch accessToken..."));
}

TEST_F(AsyncOperationDeviceToken, ARevocationGoesAheadWithoutAStoredPrincipal) {
    for (StoreState state : {StoreState::noPrincipal, StoreState::damagedPrincipal}) {
        ASSERT_TRUE(asynctest::prepareStore(state, asynctest::deviceToken("u"), "device-1"));
        auto s = session();
        // Planted so that the empty values checked below can only come from this call, not from a
        // session that never held them.
        for (SessionText f : {SessionText::deviceToken, SessionText::userAccountGuid, SessionText::refreshToken,
                              SessionText::scope, SessionText::clientID})
            s->setText(f, "old");
        testsupport::LogCursor log;
        // A null client ID costs a warning here, not the request.
        EXPECT_EQ(impl_.revokeDeviceToken(ref_, "u", nullptr, nullptr, &Calls::record), USER_AUTH_SUCCESS);
        // The worker writes its own lines after these; only the caller's lines are in a fixed order.
        ASSERT_TRUE(calls_.waitFor(state == StoreState::noPrincipal ? 1 : 2));
        auto warnings = log.newMessages("WARN");
        // The worker may already have added warnings, so the list is cut to the caller's three
        // before the exact match.
        ASSERT_GE(warnings.size(), 3u);
        warnings.resize(3);
        EXPECT_THAT(warnings,
                    ElementsAre("Failed to fetch device token and device id",
                                "Device token not present while performing TEV_revokeDeviceToken",
                                "Invalid argument inClientID while invoking TEV_revokeDeviceToken"));
        // Read after the callback; the old texts must not survive into the new request.
        EXPECT_EQ(s->text(SessionText::refreshToken), "");
        EXPECT_EQ(s->text(SessionText::clientID), "");
        // The revocation then removes the local user data whatever the read found.
        EXPECT_FALSE(asynctest::profileStored());
        asynctest::clearStore();
    }
    EXPECT_TRUE(calls_.waitFor(2));
}

using ReleaseFlag = AsyncOperationTest;

TEST_F(ReleaseFlag, ValidArgumentsAnswerFailureWithoutACallback) {
    testsupport::LogCursor log;
    // The arguments pass, but without a server URL the call fails before a request starts.
    EXPECT_EQ(impl_.fetchReleaseFlag(ref_, "c", "access", &Calls::record), TEV_ERROR_FAILURE);
    EXPECT_THAT(log.newMessages("ERROR"), ElementsAre("Received empty url from quorlib for FG Server"));
    EXPECT_THAT(log.newMessages("WARN"), IsEmpty());
    // Released before the check, so a callback from a stray request would have been recorded by
    // then.
    impl_.releaseRef(&ref_);
    ref_ = 0;
    EXPECT_THAT(calls_.all(), IsEmpty());
}

using RetryAfter = AsyncOperationTest;

TEST_F(RetryAfter, LimitsAreCheckedThenStoredInTheSession) {
    const std::string op = "TEV_setRetryAfterResponseHandlingData";
    struct Case {
        // Selects the fixture's open session; when false, `ref` is passed as it stands.
        bool knownRef;
        TEVRef ref;
        std::int32_t duration, count;
        int status;
        // Empty for accepted limits, which must log no warning.
        std::string warning;
    };
    // The cases pin the check order: null handle, duration, count, then the session lookup. An
    // unknown handle with duration -1 is blamed on the duration, and with 10 and 3 on the missing
    // session. Zero is accepted for both limits.
    const Case cases[] = {
        {false, 0, -1, -1, TEV_ERROR_INVALID_ARGUMENTS, invalid("inRef", op)},
        {true, 0, -1, -1, TEV_ERROR_INVALID_ARGUMENTS,
         "Negative argument maxRetryDurationInMillisecs while invoking " + op},
        {true, 0, 10, -1, TEV_ERROR_INVALID_ARGUMENTS, "Negative argument maxRetryCount while invoking " + op},
        {false, kUnknownRef, -1, 3, TEV_ERROR_INVALID_ARGUMENTS,
         "Negative argument maxRetryDurationInMillisecs while invoking " + op},
        {false, kUnknownRef, 10, 3, TEV_ERROR_INVALID_ARGUMENTS, noSession(op)},
        {true, 0, 1500, 4, USER_AUTH_SUCCESS, ""},
        {true, 0, 0, 0, USER_AUTH_SUCCESS, ""},
    };
    auto s = session();
    // Starts from what the session holds at first, so refused calls are compared with real values
    // instead of assumed defaults.
    std::int32_t duration = s->maxRetryDurationInMillisecs(), count = s->maxRetryCount();
    for (const Case& c : cases) {
        testsupport::LogCursor log;
        EXPECT_EQ(impl_.setRetryAfterResponseHandlingData(c.knownRef ? ref_ : c.ref, c.duration, c.count), c.status);
        // The expected limits move only on success: they keep their initial values through the
        // refusals, then become 1500 and 4, then 0 and 0.
        if (c.status == USER_AUTH_SUCCESS) {
            duration = c.duration;
            count = c.count;
            EXPECT_THAT(log.newMessages("WARN"), IsEmpty());
        } else {
            EXPECT_THAT(log.newMessages("WARN"), ElementsAre(c.warning));
        }
        // Both are checked after refusals too, so a call with duration 10 and count -1 must not
        // store the valid half.
        EXPECT_EQ(s->maxRetryDurationInMillisecs(), duration) << c.duration;
        EXPECT_EQ(s->maxRetryCount(), count) << c.count;
    }
}

}  // namespace
