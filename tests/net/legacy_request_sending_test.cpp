#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "api/request_data.h"
#include "core/legacy_utilities.h"
#include "net/connection_backoff.h"
#include "net/http_status_mapping.h"
#include "net/https_test_support.h"
#include "net/tev_lib_helper.h"
#include "platform/clock.h"
#include "storage/secure_store_bridge.h"
#include "tevlib.h"

namespace {

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::Not;
using testsupport::answer;

// The same server in both spellings: library calls take the wide text, the store is keyed by the
// narrow one. If they differed, record() and store() would look at another server than send()
// does.
constexpr const wchar_t* kServer = L"https://ids.test.invalid";
constexpr const char* kServerText = "https://ids.test.invalid";

// Every test runs on the manual clock: back-off windows and Retry-After waits
// pass without sleeping.
class Sending : public nettest::TransportTest {
protected:
    // Switching in the constructor and destructor brings the real clock back even when a fatal
    // assertion ends a test early.
    Sending() { platform::useManualClock(true); }
    ~Sending() override { platform::useManualClock(false); }

    int send(const RequestData& request = RequestData{}, const std::wstring& server = kServer,
             const std::wstring& verb = L"POST") {
        // The marker wipes the text of an earlier send, so a later comparison cannot pass on old
        // contents. The new helper in each call shows that back-off does not depend on the object.
        response_ = L"untouched";
        return TEVLibHelper().SendHTTPRequest(request, server, L"/tev/token/v1", verb, {}, L"a=b", response_);
    }
    static RequestData limits(std::int32_t durationMillis, std::int32_t count) {
        RequestData r;
        r.maxRetryDurationInMillisecs = durationMillis;
        r.maxRetryCount = count;
        return r;
    }
    static std::string record(const char* name) {
        std::string value;
        // Any result other than 0 reads as (none), which keeps a missing record apart from one
        // that is there but empty.
        return getValueFromSecureStore(getSecureStoreMutex(), kServerText, name, value) == 0 ? value : "(none)";
    }
    static void store(const char* name, const std::string& value) {
        // A fatal assertion leaves only this function, which has to return void for it; the
        // calling test goes on.
        ASSERT_EQ(setValueInSecureStore(getSecureStoreMutex(), kServerText, name, value), 0);
    }
    static std::string now(std::int64_t offsetSeconds = 0) {
        // Records hold whole seconds as decimal text. A negative offset lies in the past, so a
        // test can begin with a window partly or fully over.
        return std::to_string(utilGetCurrentTimeInSeconds() + offsetSeconds);
    }
    static void advance(int seconds) { platform::advanceManualClock(std::chrono::seconds(seconds)); }
    std::wstring response_;
};

TEST_F(Sending, AnEmptyServerOrVerbFailsBeforeAnyBackOffCheck) {
    // Debug lines are switched on first, otherwise finding none of them below would prove nothing.
    enableLevel("Zolan.debug");
    EXPECT_EQ(send(RequestData{}, L""), TEV_ERROR_FAILURE);
    EXPECT_EQ(send(RequestData{}, kServer, L""), TEV_ERROR_FAILURE);
    EXPECT_THAT(messages("WARN"), ElementsAre("Invalid arguments while processing SendHTTPRequest in TEVLibHelper",
                                              "Invalid arguments while processing SendHTTPRequest in TEVLibHelper"));
    EXPECT_THAT(messages("DEBUG"), ElementsAre());
    EXPECT_THAT(messages("INFO"), Not(Contains("SendHTTPRequest invoked")));
}

// Refused before the back-off bookkeeping: the server's records stay as they were.
TEST_F(Sending, AHeaderWithAControlCharacterFailsBeforeAnyBackOffCheck) {
    store("Kesta FailureAttempts", "1");
    store("Kesta LastAttemptTime", now(-3600));
    struct Case {
        HttpHeaderMap headers;
        const char* logged;  // the log writes a line end as a blank
    };
    const Case cases[] = {
        {{{L"User-Agent", L"ua\r\nX-Injected: 1"}}, "User-Agent"},
        {{{L"X-TEV-ClientId", L"c\nX-Injected: 1"}}, "X-TEV-ClientId"},
        {{{L"Content-Type", L"text/plain"}, {L"Cookie", L"scope=\x1B"}}, "Cookie"},
        {{{L"X-\rBad", L"1"}}, "X- Bad"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.logged);
        response_ = L"untouched";
        EXPECT_EQ(TEVLibHelper().SendHTTPRequest(RequestData{}, kServer, L"/tev/token/v1", L"POST", c.headers, L"a=b",
                                                 response_),
                  TEV_ERROR_INVALID_ARGUMENTS);
        EXPECT_EQ(response_, L"untouched");
        EXPECT_THAT(messages("WARN"), Contains(std::string("Invalid header ") + c.logged +
                                               " while processing SendHTTPRequest in TEVLibHelper"));
    }
    EXPECT_TRUE(standIn().received().empty());
    EXPECT_EQ(record("Kesta FailureAttempts"), "1");
    EXPECT_EQ(record("Kesta LastAttemptTime"), now(-3600));
    EXPECT_EQ(record("Kesta ConnectionInitiatedTime"), "(none)");
}

TEST_F(Sending, AFirstFailureBlocksTheServerThenOneProbeGoesOut) {
    // One failure gives a count of 1 and a window of 2^1 = 2 seconds. The send after one second is
    // refused without reaching the server; the next advance makes the failure 2 seconds old, and
    // the window is over.
    standIn().script({answer(503, "busy")});
    EXPECT_EQ(send(), 503);
    EXPECT_EQ(response_, L"busy");
    EXPECT_EQ(record("Kesta FailureAttempts"), "1");
    EXPECT_EQ(record("Kesta LastAttemptTime"), now());

    advance(1);
    EXPECT_EQ(send(), TEV_ERROR_TIMEOUT);
    EXPECT_THAT(messages("INFO"),
                Contains("Connection not attempted in SendHTTPRequest in TEVLibHelper because of block out"));
    EXPECT_EQ(standIn().received().size(), 1u);

    advance(1);
    int parallel = -1;
    std::string initiatedDuringProbe;
    testsupport::ScriptedAnswer probe = answer(200, "ok");
    // This runs while the probe is still unanswered, so the second send meets a connection under
    // way. The locals it captures by reference live until the end of the test, past the send
    // below.
    probe.whileAnswering = [&] {
        initiatedDuringProbe = record("Kesta ConnectionInitiatedTime");
        std::wstring text;
        parallel = TEVLibHelper().SendHTTPRequest(RequestData{}, kServer, L"/", L"POST", {}, L"", text);
    };
    standIn().script({probe});
    EXPECT_EQ(send(), USER_AUTH_SUCCESS);
    EXPECT_EQ(initiatedDuringProbe, now());
    EXPECT_EQ(parallel, TEV_ERROR_TIMEOUT);
    EXPECT_THAT(messages("INFO"), Contains("Connection not attempted in SendHTTPRequest in TEVLibHelper because "
                                           "prior connection to same cname already initiated"));
    // The opening failure and the probe make two, so the parallel send did not arrive.
    EXPECT_EQ(standIn().received().size(), 2u);
    // The probe succeeded: the server is clear again.
    for (const char* name : {"Kesta ConnectionInitiatedTime", "Kesta FailureAttempts", "Kesta LastAttemptTime"})
        EXPECT_EQ(record(name), "(none)") << name;
}

TEST_F(Sending, AFailedProbeDoublesTheWindow) {
    // This is the state after one failure with its 2-second window just over, so the send goes out
    // as a probe. Its failure raises the count to 2 and the window to 2^2 = 4 seconds.
    store("Kesta FailureAttempts", "1");
    store("Kesta LastAttemptTime", now(-2));
    standIn().script({answer(503, "")});
    EXPECT_EQ(send(), 503);
    EXPECT_EQ(record("Kesta FailureAttempts"), "2");
    EXPECT_EQ(record("Kesta ConnectionInitiatedTime"), "(none)");
    advance(3);
    // The result reads the other way round from the name: 0 means hold back, 1 means go ahead.
    EXPECT_EQ(shouldBackoff(kServer), 0);
    advance(1);
    EXPECT_EQ(shouldBackoff(kServer), 1);
}

TEST_F(Sending, TheWindowIsTwoToTheCountUpTo1024Seconds) {
    struct Case {
        const char* count;
        int window;
    };
    // The count is read leniently: the leading space, the plus sign and the trailing letter are
    // passed over, and " +10x" is 10. From 10 on the window stays at 1024 seconds, even for the
    // largest 32-bit count.
    for (const Case& c : {Case{"0", 1}, Case{"1", 2}, Case{"3", 8}, Case{" +10x", 1024}, Case{"12", 1024},
                          Case{"2147483647", 1024}}) {
        SCOPED_TRACE(c.count);
        store("Kesta FailureAttempts", c.count);
        // One second short of the window still blocks, the exact length does not. For a count of 3
        // those are 7 and 8 seconds.
        store("Kesta LastAttemptTime", now(-(c.window - 1)));
        EXPECT_EQ(shouldBackoff(kServer), 0);
        store("Kesta LastAttemptTime", now(-c.window));
        EXPECT_EQ(shouldBackoff(kServer), 1);
    }
    // A count of -1 does not block, not even right after an attempt. A server without records
    // gives 154 and an empty name 2, so callers have more than two results to tell apart.
    store("Kesta FailureAttempts", "-1");
    store("Kesta LastAttemptTime", now());
    EXPECT_EQ(shouldBackoff(kServer), 1);
    EXPECT_EQ(shouldBackoff(L"https://other.test.invalid"), 154);
    EXPECT_EQ(shouldBackoff(L""), 2);
}

TEST_F(Sending, OnlyConnectionFailuresAreCounted) {
    struct Case {
        const char* name;
        int status;  // 0: a refused connection (connector result 68)
        int expected;
    };
    for (const Case& c : {Case{"200", 200, USER_AUTH_SUCCESS}, Case{"404", 404, 404}, Case{"68", 0, 22}}) {
        SCOPED_TRACE(c.name);
        // A count of 3 means a window of 8 seconds, and the last attempt was 9 seconds ago, so
        // each send goes out. All three results then clear the records, the refused connection
        // included.
        store("Kesta FailureAttempts", "3");
        store("Kesta LastAttemptTime", now(-9));
        if (c.status == 0) {
            // This redirection stays in force for later sends, so the row that uses it has to come
            // last.
            env_.set("TEVLIB_HTTPS_CONNECT_TO",
                     "ids.test.invalid:443:127.0.0.1:" + std::to_string(testsupport::closedLoopbackPort()));
        } else {
            standIn().script({answer(c.status, "")});
        }
        EXPECT_EQ(send(), c.expected);
        EXPECT_EQ(record("Kesta FailureAttempts"), "(none)");
        EXPECT_EQ(record("Kesta LastAttemptTime"), "(none)");
    }
    // The reset makes each result the first failure, so a count of 1 shows that it counts by
    // itself.
    for (int result : {403, 503, 2}) {
        resetConnFailureForBackoff(kServer);
        ASSERT_EQ(recordConnFailureForBackoff(kServer, result), 0);
        EXPECT_EQ(record("Kesta FailureAttempts"), "1") << result;
    }
    // Through the send: a refusal (403) counts as a connection failure too.
    env_.unset("TEVLIB_HTTPS_CONNECT_TO");
    // standIn() sets up its route only when it creates the object. Dropping the old one makes the
    // next call route the library back after the refused connection.
    standIn_.reset();
    for (int status : {403, 503, 504}) {
        SCOPED_TRACE(status);
        // The clock stands still in this loop. Without the reset, the failure of the row before
        // would block this send.
        resetConnFailureForBackoff(kServer);
        standIn().script({answer(status, "no")});
        EXPECT_EQ(send(), status);
        EXPECT_EQ(record("Kesta FailureAttempts"), "1");
        EXPECT_EQ(record("Kesta LastAttemptTime"), now());
    }
}

TEST_F(Sending, ARepeatedTimeOutSoonAfterTheFirstFailureIsNotCounted) {
    enableLevel("Zolan.debug");
    for (int result : {2, 504}) {
        SCOPED_TRACE(result);
        resetConnFailureForBackoff(kServer);
        ASSERT_EQ(recordConnFailureForBackoff(kServer, 503), 0);
        // After 29 seconds the time-out is accepted with 0 but not counted; one second later it
        // is. The 30 seconds run from the first failure, so the ignored one did not restart them.
        advance(29);
        EXPECT_EQ(recordConnFailureForBackoff(kServer, result), 0);
        EXPECT_EQ(record("Kesta FailureAttempts"), "1");
        EXPECT_THAT(messages("DEBUG"), Contains("Ignoring the failure for error type: " + std::to_string(result) +
                                                " for backOff calculation in recordConnFailureForBackoff"));
        advance(1);
        EXPECT_EQ(recordConnFailureForBackoff(kServer, result), 0);
        EXPECT_EQ(record("Kesta FailureAttempts"), "2");
    }
    // Other failures always count.
    resetConnFailureForBackoff(kServer);
    // Two 503 results in the same second make 2, since the 30-second rule does not apply to them.
    recordConnFailureForBackoff(kServer, 503);
    recordConnFailureForBackoff(kServer, 503);
    EXPECT_EQ(record("Kesta FailureAttempts"), "2");
}

TEST_F(Sending, AnInitiationLeftBehindStopsBlockingAfter33Seconds) {
    // This imitates a send that noted its start and did not clear it. After 33 seconds it still
    // blocks, which is 0. After 34 the answer is 1 and the call itself removes the stale record,
    // so the next 1 comes from an empty store.
    store("Kesta ConnectionInitiatedTime", now());
    advance(33);
    EXPECT_EQ(connectionInitiated(kServer), 0);
    advance(1);
    EXPECT_EQ(connectionInitiated(kServer), 1);
    EXPECT_EQ(record("Kesta ConnectionInitiatedTime"), "(none)");
    EXPECT_EQ(connectionInitiated(kServer), 1);
    EXPECT_EQ(connectionInitiated(L""), 2);
}

TEST_F(Sending, EmptyServersAreRefusedByEveryBackOffFunction) {
    EXPECT_EQ(shouldBackoff(L""), 2);
    EXPECT_EQ(recordConnFailureForBackoff(L"", 503), 2);
    EXPECT_EQ(resetConnFailureForBackoff(L""), 2);
    EXPECT_EQ(recordConnectionInitiation(L""), 2);
    EXPECT_EQ(clearConnectionInitiation(L""), 2);
    EXPECT_EQ(connectionInitiated(L""), 2);
    EXPECT_THAT(messages("WARN"),
                ElementsAre("invalid cname passed to shouldBackoff()",
                            "invalid cname passed to recordConnFailureForBackoff",
                            "invalid cname passed to resetConnFailureForBackoff",
                            "invalid cname passed to recordConnectionInitiation()",
                            "invalid cname passed to clearConnectionInitiation()",
                            "invalid cname passed to connectionInitiated()"));
}

testsupport::ScriptedAnswer tooMany(const char* retryAfter) {
    // A null pointer leaves the header out altogether, which is not the same as sending an empty
    // one.
    if (!retryAfter) return answer(429, "slow down");
    return answer(429, "slow down", {{"Retry-After", retryAfter}});
}

std::vector<std::int64_t> gaps(const std::vector<testsupport::ReceivedRequest>& got) {
    std::vector<std::int64_t> out;
    for (std::size_t i = 1; i < got.size(); ++i) out.push_back(got[i].receivedAtMillis - got[i - 1].receivedAtMillis);
    return out;
}

TEST_F(Sending, RetryAfterIsHonouredWithinTheDurationLimit) {
    // Retry-After is taken as milliseconds. Two waits use 4000 of the 5000 allowed and a third
    // would make 6000, so the send gives up after three requests although one retry is left.
    standIn().script({tooMany("2000"), tooMany("2000"), tooMany("2000")});
    EXPECT_EQ(send(limits(5000, 3)), 429);
    // The server's own body is not handed on after a final 429; the caller gets JSON with the
    // Retry-After value instead.
    EXPECT_EQ(response_, L"{\n   \"Retry-After\" : 2000\n}\n");
    EXPECT_THAT(gaps(standIn().received()), ElementsAre(2000, 2000));
    // 429 is no connection failure.
    EXPECT_EQ(record("Kesta FailureAttempts"), "(none)");
}

TEST_F(Sending, EachRetryWaitsWhatItsAnswerAsked) {
    // The waits add up to 4000 of 10000 and use two of five retries, so neither limit ends the
    // send before the 200 arrives.
    standIn().script({tooMany("1000"), tooMany("3000"), answer(200, "finally")});
    EXPECT_EQ(send(limits(10000, 5)), USER_AUTH_SUCCESS);
    EXPECT_EQ(response_, L"finally");
    EXPECT_THAT(gaps(standIn().received()), ElementsAre(1000, 3000));
}

// Proxies and load balancers may send header names in lower case.
TEST_F(Sending, RetryAfterIsReadWhateverTheCaseOfItsName) {
    // The two waits differ and neither is 0, so a header that was overlooked would show as a gap
    // of 0.
    standIn().script({answer(429, "slow down", {{"retry-after", "1500"}}),
                      answer(429, "slow down", {{"RETRY-AFTER", "500"}}), answer(200, "finally")});
    EXPECT_EQ(send(limits(10000, 5)), USER_AUTH_SUCCESS);
    EXPECT_EQ(response_, L"finally");
    EXPECT_THAT(gaps(standIn().received()), ElementsAre(1500, 500));
}

// A header line that begins "HTTP/" is a header like any other, not the start
// of another answer.
TEST_F(Sending, RetryAfterIsReadBehindAHeaderLineThatBeginsHttp) {
    standIn().script({answer(429, "slow down", {{"HTTP/x", "1"}, {"Retry-After", "2000"}}), answer(200, "finally")});
    EXPECT_EQ(send(limits(10000, 5)), USER_AUTH_SUCCESS);
    EXPECT_EQ(response_, L"finally");
    EXPECT_THAT(gaps(standIn().received()), ElementsAre(2000));
}

TEST_F(Sending, RetryLimitsAndOddRetryAfterValues) {
    struct Case {
        const char* name;
        std::int32_t duration, count;
        const char* retryAfter;  // every answer is 429 with this
        std::size_t requests;
        std::int64_t textValue;
    };
    // Either limit at 0 ends the send after one request. A missing or unreadable value counts as 0
    // and costs no time, so only the count stops it: one request and two retries make 3. A wait of
    // 101 does not fit into 100 and is not begun, and 99999999999 is reported as 2147483647.
    for (const Case& c : {Case{"no retries allowed", 10000, 0, "10", 1, 10},
                          Case{"no duration allowed", 0, 3, "10", 1, 10},
                          Case{"missing header: at once until the count", 5000, 2, nullptr, 3, 0},
                          Case{"an HTTP date counts as 0", 5000, 2, "Wed, 21 Oct 2026 07:28:00 GMT", 3, 0},
                          Case{"negative counts as 0", 100, 2, "-5000", 3, 0},
                          Case{"beyond the limit", 100, 2, "101", 1, 101},
                          Case{"beyond 32 bits", 100, 2, "99999999999", 1, 2147483647}}) {
        SCOPED_TRACE(c.name);
        standIn_.reset();
        standIn().setFallback(tooMany(c.retryAfter));
        const auto start = platform::unixTimeMillis();
        EXPECT_EQ(send(limits(c.duration, c.count)), 429);
        EXPECT_EQ(response_, L"{\n   \"Retry-After\" : " + std::to_wstring(c.textValue) + L"\n}\n");
        EXPECT_EQ(standIn().received().size(), c.requests);
        // The manual clock moves only when the send waits, so the difference is the sum of its
        // waits.
        EXPECT_LE(platform::unixTimeMillis() - start, std::max(c.duration, 0));
    }
}

TEST(HttpStatusMapping, ConnectorResultsBecomeStatusCodes) {
    struct Case {
        int result, status;
    };
    // Results from 401 to 599 pass through unchanged. The edges are sharp: 400 and 600 give 65535,
    // as do results without an entry of their own, such as 3 and -1.
    for (const Case c : {Case{0, 0},       Case{1, 20},       Case{2, 21},       Case{4, 2},         Case{5, 1},
                         Case{161, 1},     Case{162, 1},      Case{65, 22},      Case{69, 22},       Case{81, 22},
                         Case{177, 22},    Case{178, 22},     Case{70, 23},      Case{97, 23},       Case{99, 23},
                         Case{179, 23},    Case{190, 24},     Case{191, 25},     Case{401, 401},     Case{599, 599},
                         Case{400, 65535}, Case{600, 65535},  Case{1024, 65535}, Case{-1, 65535},    Case{3, 65535}})
        EXPECT_EQ(mapHttpStatusToErrorCode(c.result), c.status) << c.result;
}

}  // namespace
