// The current generation's HTTP requests against the HTTPS stand-in.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <httplib.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <chrono>
#include <future>
#include <thread>

#include "core/library_state.h"
#include "net/http_request.h"
#include "net/http_request_internal.h"
#include "net/https_test_support.h"
#include "platform/https_client.h"
#include "support/child_check.h"
#include "support/challenge_proxy.h"
#include "support/tinyproxy_fixture.h"
#include "support/raw_http_server.h"

namespace {

using namespace kesta::vor::internal;
using ::testing::ElementsAre;
using ::testing::Pair;
using testsupport::answer;

// The .invalid top-level domain is reserved and never resolves in public DNS, so requests to this
// host reach a server only when the connection is redirected or goes through a proxy.
const std::wstring kUrl = L"https://ids.test.invalid/tev/token/v1";


// Sends requests through post() and keeps the last answer in response_, so a test can check both
// the returned status and the stored one. The log offset is taken at construction, which keeps
// records of earlier tests out of vorLog().
class CurrentHttp : public nettest::TransportTest {
protected:
    // Returns kHttpNotSet when the factory refuses the URL, and response_ then still holds the
    // previous answer. Any other value comes from the send itself.
    HttpRequestStatus post(const std::wstring& url, const std::wstring& body = L"a=b", HttpHeaderList headers = {},
                           HttpHeaderList query = {}) {
        auto request = CreateHttpRestConnectorForPost(url, headers, query, body);
        if (!request) return kHttpNotSet;
        // Tests call post() in loops; without this reset a field left from the previous answer
        // could satisfy the next check.
        response_ = HttpResponse{};
        return request->SendHttpRequestSync(response_, 5);
    }
    // Records of the current log written since the test began.
    std::string vorLog() const {
        const std::string all = testsupport::readFile(vorLogFile_);
        // substr throws when the offset lies beyond the end, so a log that became shorter than at
        // the start is returned whole. An unchanged log gives an empty string.
        return vorLogStart_ <= all.size() ? all.substr(vorLogStart_) : all;
    }
    HttpResponse response_;
    // Must stay declared before vorLogStart_, whose initializer reads it; members are initialized
    // in declaration order.
    const std::filesystem::path vorLogFile_ = processTemp_ / "VORClient_default.log";
    const std::uintmax_t vorLogStart_ =
        std::filesystem::exists(vorLogFile_) ? std::filesystem::file_size(vorLogFile_) : 0;
};

TEST_F(CurrentHttp, AnswersMapToStatusesAndKeepTheirHeadersAndBody) {
    struct Case {
        int code;
        HttpRequestStatus status;
    };
    // kHttpSuccess covers more than the 2xx codes: 302, 418, 429 and 506 have no error status of
    // their own and also yield it. The pairs 417/418 and 505/506 pin the upper edges of the mapped
    // ranges. Callers that need the exact outcome must read httpStatusCode.
    const Case cases[] = {{200, kHttpSuccess},          {302, kHttpSuccess},        {400, kHttpClientError},
                          {401, kHttpUnauthorized},     {403, kHttpClientError},    {404, kHttpNotFound},
                          {408, kHttpTimeout},          {410, kHttpConnectionFailure}, {417, kHttpConnectionFailure},
                          {418, kHttpSuccess},
                          {429, kHttpSuccess},          {503, kHttpServerError},    {505, kHttpServerError},
                          {506, kHttpSuccess}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        // The body starts with one accented letter as two UTF-8 bytes, so the wide text compared
        // below matches only if the answer was decoded rather than widened byte by byte.
        standIn().script({answer(c.code, "b\xC3\xA9 " + std::to_string(c.code), {{"Retry-After", "5"}})});
        EXPECT_EQ(post(kUrl), c.status);
        EXPECT_EQ(response_.status, c.status);
        EXPECT_EQ(response_.httpStatusCode, c.code);
        EXPECT_EQ(response_.text, L"b\u00e9 " + std::to_wstring(c.code));
        // The value keeps the blank that follows the colon in the header line, so code that reads
        // these headers must expect " 5", not "5".
        EXPECT_THAT(response_.headers, testing::Contains(Pair(L"Retry-After", L" 5")));
    }
}

TEST_F(CurrentHttp, SendsTheHeadersInOrderAndTheUtf8LengthOfTheBody) {
    standIn().script({answer(200, "{}")});
    ASSERT_EQ(post(kUrl + L"?dropped=1", L"n\u00e4me=\u00fc", {{L"X-B", L"2"}, {L"X-A", L"1"}},
                   {{L"q", L"a b"}, {L"r", L"&"}}),
              kHttpSuccess);
    const auto got = standIn().received();
    // Stops the test here on a mismatch, because got[0] on an empty list would be undefined
    // behaviour.
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].method, "POST");
    // A space becomes %20 rather than a plus sign, and the ampersand inside a value becomes %26 so
    // that it cannot be read as a separator.
    EXPECT_EQ(got[0].target, "/tev/token/v1?q=a%20b&r=%26");  // the URL's own query is not sent
    EXPECT_EQ(got[0].body, "n\xC3\xA4me=\xC3\xBC");
    // Four ASCII characters take one byte each and the two accented letters take two each: 4 + 4 =
    // 8.
    EXPECT_EQ(got[0].header("Content-Length"), "8");  // bytes, not the 6 characters
    EXPECT_EQ(got[0].header("X-A"), "1");
    EXPECT_FALSE(got[0].hasHeader("User-Agent"));
    std::vector<std::string> names;
    for (const auto& [name, value] : got[0].headers)
        if (name.rfind("X-", 0) == 0) names.push_back(name);
    // A custom header sent twice would raise this count to 3.
    EXPECT_EQ(names.size(), 2u);
}

// Three combinations are tried: https on its default port and http on port 81 both reach the TLS
// server, while http on port 8080 goes in the clear. The http scheme alone therefore does not mean
// an unencrypted connection.
TEST_F(CurrentHttp, TlsFollowsThePortOrTheScheme) {
    // A plain server for the one URL that goes without TLS.
    httplib::Server plain;
    plain.Post("/p", [](const httplib::Request&, httplib::Response& res) { res.set_content("plain", "text/plain"); });
    // Binding comes before the thread starts, so the chosen port is already known for the redirect
    // list below.
    const int plainPort = plain.bind_to_any_port("127.0.0.1");
    std::thread serving([&] { plain.listen_after_bind(); });
    while (!plain.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    const std::string tls = ":127.0.0.1:" + std::to_string(standIn().port());
    // Each comma-separated entry reads host:port:target host:target port. The tls string begins
    // with a colon so that it can be appended directly to a host and port.
    env_.set("TEVLIB_HTTPS_CONNECT_TO", "ids.test.invalid:81" + tls + ",ids.test.invalid:443" + tls +
                                            ",ids.test.invalid:8080:127.0.0.1:" + std::to_string(plainPort));
    standIn().setFallback(answer(200, "tls"));
    EXPECT_EQ(post(L"https://ids.test.invalid/x"), kHttpSuccess);
    EXPECT_EQ(response_.text, L"tls");
    EXPECT_EQ(post(L"http://ids.test.invalid:81/x"), kHttpSuccess);
    EXPECT_EQ(response_.text, L"tls");
    EXPECT_EQ(post(L"http://ids.test.invalid:8080/p"), kHttpSuccess);
    EXPECT_EQ(response_.text, L"plain");
    // stop() makes the listening call return, so that join() can finish. The checks above are
    // EXPECT, not ASSERT: an early return would destroy a joinable std::thread, which terminates
    // the process.
    plain.stop();
    serving.join();
}

TEST_F(CurrentHttp, UnusableUrlsAndUnreachableServers) {
    // An empty URL is the one form shown here that the factories refuse outright with a null
    // pointer.
    EXPECT_EQ(CreateHttpRestConnectorForPost(L"", {}, {}, L"x"), nullptr);
    EXPECT_EQ(CreateHttpRestConnectorForGet(L"", {}, {}, L""), nullptr);
    EXPECT_EQ(CreateHttpRestConnectorForDelete(L"", {}, {}), nullptr);
    // No scheme, an unsupported scheme, an empty host and a port above 65535. The factory accepts
    // all four and the send reports them; had it returned null, post() would give kHttpNotSet
    // instead.
    for (const wchar_t* url : {L"ids.test.invalid/x", L"ftp://ids.test.invalid/x", L"https:///x",
                               L"https://ids.test.invalid:99999/x"}) {
        EXPECT_EQ(post(url), kHttpBadUrl) << url;
        EXPECT_EQ(response_.status, kHttpBadUrl);
    }
    // The URL is valid this time but leads to a port where nobody listens, which separates a
    // connection failure from a bad URL.
    env_.set("TEVLIB_HTTPS_CONNECT_TO",
             "ids.test.invalid:443:127.0.0.1:" + std::to_string(testsupport::closedLoopbackPort()));
    EXPECT_EQ(post(kUrl), kHttpConnectionFailure);
}

// A header that cannot be sent as it is fails the request as the system's
// own header check would (invalid parameter, an other failure), before any
// connection is made; names and values alike, whoever built them.
TEST_F(CurrentHttp, AHeaderWithAControlCharacterIsRefusedAndNothingIsSent) {
    const HttpHeaderList cases[] = {
        {{L"X-TEV-ClientId", L"c\r\nX-Injected: 1"}},
        {{L"Content-Type", L"application/x-www-form-urlencoded"}, {L"X-TEV-ClientId", L"c\rX-Injected: 1"}},
        {{L"User-Agent", L"ua\nX-Injected: 1"}},
        {{L"X-TEV-ClientId", std::wstring(L"c\0X", 3)}},
        {{L"X-TEV-ClientId", L"c\x7F"}},
        {{L"X-Bad\r\nX-Injected", L"1"}},
    };
    for (const HttpHeaderList& headers : cases) {
        SCOPED_TRACE(testing::PrintToString(headers.back().second));
        EXPECT_EQ(post(kUrl, L"a=b", headers), kHttpOtherFailure);
        EXPECT_EQ(response_.status, kHttpOtherFailure);
        EXPECT_EQ(response_.httpStatusCode, 0xFFFF);
    }
    EXPECT_THAT(vorLog(), ::testing::HasSubstr("SendHttpRequestSyncInternal failed in adding request headers, error 87"));
    EXPECT_TRUE(standIn().received().empty());

    standIn().script({answer(200, "{}")});
    ASSERT_EQ(post(kUrl, L"a=b", {{L"X-TEV-ClientId", L"c\t1"}}), kHttpSuccess);
    EXPECT_EQ(standIn().received().at(0).header("X-TEV-ClientId"), "c\t1");
}

// The transport's words for a failure follow the record of its number.
TEST_F(CurrentHttp, AFailedSendLogsTheTransportsOwnWordsAfterItsError) {
    struct Case {
        const char* name;
        std::string variable, value;
        const char* error;
        std::string words;
    };
    standIn();
    const std::filesystem::path missing = root_.path() / "missing.pem";
    // A label longer than DNS allows: the resolver refuses the name without sending a query.
    const std::string unresolvable = std::string(64, 'a') + ".test.invalid";
    const Case cases[] = {
        {"name not resolved", "TEVLIB_HTTPS_CONNECT_TO", "ids.test.invalid:443:" + unresolvable + ":443",
         "SendHttpRequestSyncInternal failed in http send or request cancelled, error 12007",
         "SendHttpRequestSyncInternal: request error 12007: Could not resolve host: " + unresolvable},
        {"CA file missing", "TEVLIB_HTTPS_CA_FILE", missing.string(),
         "SendHttpRequestSyncInternal failed in http send or request cancelled, error 12175",
         "SendHttpRequestSyncInternal: request error 12175: CA file " + missing.string() +
             " cannot be read: No such file or directory"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testsupport::ScopedEnv scoped;
        scoped.set(c.variable, c.value);
        const std::size_t before = vorLog().size();
        EXPECT_NE(post(kUrl), kHttpSuccess);
        const std::string log = vorLog().substr(before);
        const std::size_t error = log.find(c.error);
        ASSERT_NE(error, std::string::npos) << log;
        EXPECT_NE(log.find(c.words, error), std::string::npos) << log;
    }
}

TEST_F(CurrentHttp, AnAnswerThatBreaksOffKeepsWhatWasReadAndASilentServerTimesOut) {
    struct Case {
        const char* name;
        std::string reply;
        bool hold;
        HttpRequestStatus status;
        std::uint16_t code;
        const wchar_t* text;
        const char* logged;
    };
    // The first reply promises 100 bytes and delivers 10: the send fails, yet status code 200 and
    // the ten characters remain available. The second holds the connection without a reply, so
    // httpStatusCode stays at 0xFFFF and the text is empty.
    const Case cases[] = {
        {"body cut short", "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n0123456789", false, kHttpOtherFailure,
         200, L"0123456789", "SendHttpRequestSyncInternal failed in querying available data"},
        {"no answer", "", true, kHttpTimeout, 0xFFFF, L"",
         "SendHttpRequestSyncInternal failed in receiving response or request cancelled, error 12002"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testsupport::RawHttpServer server(c.reply, c.hold);
        // Each case has its own server and port, so the redirect is set again before every send.
        env_.set("TEVLIB_HTTPS_CONNECT_TO", "ids.test.invalid:8080:127.0.0.1:" + std::to_string(server.port()));
        // Port 8080 with http goes without TLS, which lets the raw server answer with bare bytes.
        auto request = CreateHttpRestConnectorForPost(L"http://ids.test.invalid:8080/x", {}, {}, L"x");
        HttpResponse response;
        EXPECT_EQ(request->SendHttpRequestSync(response, 1), c.status);
        EXPECT_EQ(response.httpStatusCode, c.code);
        EXPECT_EQ(response.text, c.text);
        // vorLog() also returns the records of the earlier case. The check stays meaningful
        // because the two expected messages differ.
        EXPECT_THAT(vorLog(), ::testing::HasSubstr(c.logged));
    }
}

TEST_F(CurrentHttp, AGetKeepsTheBodyAsBytesAndADeleteSendsNoBody) {
    // The length is given explicitly because the first byte is NUL; without it the string would
    // end up empty.
    standIn().script({answer(200, std::string("\x00\xFF", 2)), answer(200, "gone")});
    auto get = CreateHttpRestConnectorForGet(kUrl, {}, {}, L"");
    HttpResponse response;
    ASSERT_EQ(get->SendHttpRequestSync(response, 5), kHttpSuccess);
    EXPECT_EQ(response.bytes, std::string("\x00\xFF", 2));
    // A GET fills bytes and leaves text empty, whereas the DELETE below delivers its answer in
    // text.
    EXPECT_EQ(response.text, L"");
    auto remove = CreateHttpRestConnectorForDelete(kUrl, {}, {});
    ASSERT_EQ(remove->SendHttpRequestSync(response, 5), kHttpSuccess);
    EXPECT_EQ(response.text, L"gone");
    const auto got = standIn().received();
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].method, "GET");
    EXPECT_EQ(got[1].method, "DELETE");
    EXPECT_EQ(got[1].body, "");
}

TEST_F(CurrentHttp, AnAsynchronousSendAnswersOnItsOwnThread) {
    standIn().script({answer(201, "later")});
    auto request = CreateHttpRestConnectorForPost(kUrl, {}, {}, L"x");
    std::promise<HttpResponse> done;
    std::thread::id callbackThread;
    // Success here only means that the send was started; the outcome of the request arrives in the
    // callback.
    ASSERT_EQ(request->SendHttpRequestAsync(
                  [&](HttpResponse r) {
                      // Stored before set_value(), so the wait on the future also makes this write
                      // visible to the test thread. In the reverse order the later read would be a
                      // data race.
                      callbackThread = std::this_thread::get_id();
                      done.set_value(std::move(r));
                  },
                  5),
              kHttpSuccess);
    auto answered = done.get_future();
    // The wait is bounded, and a failure ends the test before get() could block forever.
    ASSERT_EQ(answered.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    const HttpResponse r = answered.get();
    EXPECT_EQ(r.status, kHttpSuccess);
    EXPECT_EQ(r.httpStatusCode, 201);
    EXPECT_EQ(r.text, L"later");
    request.reset();  // waits for the task
    EXPECT_NE(callbackThread, std::this_thread::get_id());
}

// Shut-down is final for the process, so it is checked in a child.
TEST_F(CurrentHttp, ASendDuringShutdownIsCancelledAndCallsNoCallback) {
    // With an answer on offer, a cancelled result cannot be put down to a missing reply.
    standIn().setFallback(answer(200, "late"));
    // The asynchronous send still returns kHttpSuccess after shut-down is announced, but its
    // callback is dropped. Resetting the request first waits for the task, so the flag is final
    // when checked. std::_Exit leaves the child without running static destructors or exit
    // handlers.
    EXPECT_EXIT(
        {
            AnnounceShutdown();
            auto request = CreateHttpRestConnectorForPost(kUrl, {}, {}, L"x");
            HttpResponse response;
            CHILD_CHECK(request->SendHttpRequestSync(response, 5) == kHttpCancelled);
            CHILD_CHECK(response.status == kHttpCancelled);
            std::atomic<bool> called{false};
            CHILD_CHECK(request->SendHttpRequestAsync([&](HttpResponse) { called = true; }, 5) == kHttpSuccess);
            request.reset();
            CHILD_CHECK(!called);
            std::_Exit(0);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST_F(CurrentHttp, TheUsersManualProxyIsPickedBySchemeOrFirstEntry) {
    struct Case {
        const char* setting;
        const wchar_t* url;
        const wchar_t* scheme;
        const wchar_t* proxy;
    };
    const Case cases[] = {
        {"http=p1:80;https=p2:8080", L"https://h/x", L"https", L"p2:8080"},
        {"http=p1:80;https=p2:8080", L"http://h/x", L"http", L"p1:80"},
        {"p3:3128", L"https://h/x", L"https", L"p3:3128"},
        {"p3:3128", L"http://h/x", L"http", L"p3:3128"},
        {"http=p1:80", L"https://h/x", L"https", L"p1:80"},
        {"http://p4:3128", L"https://h/x", L"https", L"p4:3128"},
    };
    for (const Case& c : cases) {
        env_.set("https_proxy", c.setting);
        // A non-empty start value shows that the function overwrites its output; the failing
        // lookup further down must clear it as well.
        std::wstring proxy = L"stale";
        EXPECT_TRUE(GetIEProxyInfo(c.url, c.scheme, proxy)) << c.setting;
        EXPECT_EQ(proxy, c.proxy) << c.setting;
    }
    env_.unset("https_proxy");
    std::wstring proxy = L"stale";
    EXPECT_FALSE(GetIEProxyInfo(L"https://h/x", L"https", proxy));
    EXPECT_EQ(proxy, L"");
    EXPECT_FALSE(GetIEProxyInfo(L"", L"https", proxy));
}

TEST_F(CurrentHttp, TheProxysFirstSchemeIsTakenWhenItIsOneWeSpeak) {
    struct Case {
        const char* block;
        bool found;
        std::uint32_t scheme;
    };
    // The order of the header lines decides, not the strength of the scheme: Basic wins over a
    // later NTLM, and Digest over a later Basic. Bearer is passed over, and a block with nothing
    // else usable yields false.
    const Case cases[] = {
        {"HTTP/1.1 407 x\r\nProxy-Authenticate: Basic realm=r\r\nProxy-Authenticate: NTLM\r\n\r\n", true,
         platform::kHttpAuthBasic},
        {"HTTP/1.1 407 x\r\nProxy-Authenticate: Bearer\r\nProxy-Authenticate: Digest a=b\r\n"
         "Proxy-Authenticate: Basic\r\n\r\n",
         true, platform::kHttpAuthDigest},
        {"HTTP/1.1 407 x\r\nProxy-Authenticate: Bearer\r\n\r\n", false, 0},
        {"HTTP/1.1 407 x\r\n\r\n", false, 0},
    };
    for (const Case& c : cases) {
        std::uint32_t scheme = 0;
        EXPECT_EQ(SelectProxyAuthScheme(c.block, scheme), c.found) << c.block;
        // The output is compared only after a successful selection; its value after a failed one
        // is left open.
        if (c.found) {
            EXPECT_EQ(scheme, c.scheme) << c.block;
        }
    }
}

TEST_F(CurrentHttp, AProxyChallengeIsAnsweredOnceWithTheRequestsCredentials) {
    standIn().setFallback(answer(200, "through"));
    // A null result means that the proxy could not be started, and the test is then skipped rather
    // than failed.
    auto proxy = testsupport::Tinyproxy::start(root_.path() / "proxy", testsupport::Tinyproxy::Credentials{"u", "pw"});
    if (!proxy) GTEST_SKIP() << testsupport::kTinyproxyPath << " is not installed";
    env_.set("https_proxy", "http://" + proxy->address());
    struct Case {
        const wchar_t* user;
        const wchar_t* password;
        HttpRequestStatus status;
    };
    // Missing and wrong credentials both end in kHttpProxyAuthRequired. Every case creates a new
    // request, so the accepted credentials of the second are not carried into the third through
    // the request object.
    for (const Case& c : {Case{L"", L"", kHttpProxyAuthRequired}, Case{L"u", L"pw", kHttpSuccess},
                          Case{L"u", L"wrong", kHttpProxyAuthRequired}}) {
        auto request = CreateHttpRestConnectorForPost(kUrl, {}, {}, L"x");
        request->SetProxyCredentials(c.user, c.password);
        HttpResponse response;
        EXPECT_EQ(request->SendHttpRequestSync(response, 5), c.status) << c.password;
        if (c.status == kHttpSuccess) {
            EXPECT_EQ(response.text, L"through");
        }
    }
}

// A proxy that prefers Negotiate but also takes Basic gets the credentials by Basic.
TEST_F(CurrentHttp, NegotiateBeforeBasicIsAnsweredWithTheCredentialsByBasic) {
    standIn().setFallback(answer(200, "through"));
    // Negotiate is listed first, so simply taking the first offer would not lead to the Basic
    // answer expected below.
    testsupport::ChallengeProxy proxy({"Negotiate", "Basic realm=\"corp\""}, "Basic dTpwdw==", standIn().port());
    env_.set("https_proxy", "http://127.0.0.1:" + std::to_string(proxy.port()));
    auto request = CreateHttpRestConnectorForPost(kUrl, {}, {}, L"x");
    request->SetProxyCredentials(L"u", L"pw");
    HttpResponse response;
    EXPECT_EQ(request->SendHttpRequestSync(response, 5), kHttpSuccess);
    EXPECT_EQ(response.text, L"through");
    // Only the last recorded authorization is compared, which leaves room for earlier attempts
    // with other content.
    EXPECT_EQ(proxy.authorizations().back(), "Basic dTpwdw==");
}

}  // namespace
