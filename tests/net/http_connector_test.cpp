#include <curl/curl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <future>
#include <mutex>
#include <set>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <thread>

#include "net/http_connector.h"
#include "net/http_header_map.h"
#include "net/http_status_mapping.h"
#include "net/winhttp_callback.h"
#include "net/winhttp_request.h"
#include "platform/curl/curl_request_errors.h"
#include "platform/event.h"
#include "net/https_test_support.h"
#include "platform/https_client.h"
#include "platform/process.h"
#include "platform/text.h"
#include "support/log_file_reader.h"
#include "support/loopback_listener.h"
#include "support/scoped_env.h"
#include "support/unique_fd.h"

// Passed to posix_spawn below; POSIX leaves it to the program to declare this variable.
extern char** environ;

namespace {

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::Not;
using testsupport::answer;

constexpr const wchar_t* kServer = L"https://ids.test.invalid";

// Fixture for POST requests to one fixed path. It keeps the text and the headers of the last
// answer for the test to look at.
class Connector : public nettest::TransportTest {
protected:
    // Uses a new connector for each send, so no state of that object carries over. text_ starts as
    // a marker that no script answers with; a test that expects an empty text thereby proves that
    // the connector cleared it.
    int send(const std::wstring& server, const std::wstring& body = L"a=b", const HttpHeaderMap& headers = {}) {
        text_ = L"untouched";
        responseHeaders_.clear();
        return HTTPConnector().SendHTTPRequest(server, L"/tev/token/v1", L"POST", headers, body, &responseHeaders_,
                                               &text_);
    }
    std::wstring text_;
    HttpHeaderMap responseHeaders_;
};

TEST_F(Connector, StatusesBecomeConnectorResultsAndEveryBodyIsRead) {
    struct Case {
        int status;
        int result;
    };
    // 302 without a Location and 400 both give 0, so a caller sees from the text, not from the
    // result, that such a request was turned down. The other failures here come back as their own
    // status.
    for (const Case c : {Case{200, 0}, Case{302, 0}, Case{400, 0}, Case{401, 401}, Case{404, 404}, Case{429, 429},
                         Case{503, 503}, Case{599, 599}}) {
        SCOPED_TRACE(c.status);
        standIn().script({answer(c.status, "body of " + std::to_string(c.status))});
        EXPECT_EQ(send(kServer), c.result);
        EXPECT_EQ(text_, L"body of " + std::to_wstring(c.status));
    }
}

// The answer is read on a transfer thread of the platform layer, not the
// caller's, and a thread that finished one request takes the next one rather
// than a new thread starting for each.
TEST_F(Connector, ConsecutiveRequestsAreReadOnOneTransferThread) {
    // A set, so three requests read by the same thread leave one entry.
    std::set<std::string> readers;
    for (int i = 0; i < 3; ++i) {
        standIn().script({answer(200, "body")});
        // Taken before the send, so that newLines gives the lines of this request alone.
        const testsupport::LogCursor cursor(processTemp_ / "Zolan.log");
        ASSERT_EQ(send(kServer), 0);
        for (const auto& line : cursor.newLines())
            if (line.message == "Received WINHTTP_CALLBACK_STATUS_SENDREQUEST_COMPLETE") readers.insert(line.threadId);
    }
    ASSERT_EQ(readers.size(), 1u) << "a thread of its own for each request";
    EXPECT_NE(*readers.begin(), std::to_string(platform::currentThreadId()));
}

// The bound on an answer is a setting; an answer past it is a failed receive.
TEST_F(Connector, AnAnswerPastTheSettingsBoundIsATransportFailure) {
    env_.set("TEVLIB_HTTPS_MAX_ANSWER_BYTES", "4000");
    // 5000 bytes exceed the bound of 4000 and fail, while 2000 fit. The second answer also shows
    // that a failed receive does not spoil the next request.
    standIn().script({answer(200, std::string(5000, 'a')), answer(200, std::string(2000, 'b'))});
    EXPECT_EQ(send(kServer), 68);
    // What arrived before the bound was passed is dropped, not handed over as a shortened answer.
    EXPECT_EQ(text_, L"");
    EXPECT_EQ(mapHttpStatusToErrorCode(68), 22);
    EXPECT_EQ(send(kServer), 0);
    EXPECT_EQ(text_, std::wstring(2000, L'b'));
}

TEST_F(Connector, SendsTheFixedHeadersTheBodyAndThePath) {
    standIn().script({answer(200, "{}")});
    ASSERT_EQ(send(kServer, L"grant_type=device"), 0);
    const auto got = standIn().received();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].method, "POST");
    EXPECT_EQ(got[0].target, "/tev/token/v1");
    EXPECT_EQ(got[0].body, "grant_type=device");
    EXPECT_EQ(got[0].header("Host"), "ids.test.invalid");
    EXPECT_EQ(got[0].header("User-Agent"), "TEVLib Agent");
    EXPECT_EQ(got[0].header("Content-Type"), "text/xml; charset=utf-8");
    EXPECT_EQ(got[0].header("Proxy-Connection"), "keep-alive");
    EXPECT_EQ(got[0].header("Connection"), "close");
    // "grant_type=device" has 17 bytes.
    EXPECT_EQ(got[0].header("Content-Length"), "17");
    // libcurl adds Accept by default and may add Expect to a POST, so the connector has to keep
    // both out.
    EXPECT_FALSE(got[0].hasHeader("Accept"));
    EXPECT_FALSE(got[0].hasHeader("Expect"));
}

TEST_F(Connector, CallerHeadersReplaceTheFixedOnesOfTheSameName) {
    standIn().script({answer(200, "{}")});
    // The lower-case name checks that names are matched without regard to case: the fixed
    // Content-Type must give way, not be sent beside the caller's.
    HttpHeaderMap headers{{L"content-type", L"application/x-www-form-urlencoded"},
                          {L"User-Agent", L"Caller Agent"},
                          {L"X-TEV-ClientId", L"client-1"}};
    ASSERT_EQ(send(kServer, L"a=b", headers), 0);
    const auto got = standIn().received().at(0);
    EXPECT_EQ(got.header("Content-Type"), "application/x-www-form-urlencoded");
    EXPECT_EQ(got.header("User-Agent"), "Caller Agent");
    EXPECT_EQ(got.header("X-TEV-ClientId"), "client-1");
    // Adds up both spellings, so the header was sent once whichever of them was used.
    EXPECT_EQ(got.headers.count("Content-Type") + got.headers.count("content-type"), 1u);
}

// Values with a CR, LF or another control character, as the connector is given them.
const std::vector<std::pair<const char*, std::wstring>> kUnfitValues = {
    {"CR LF", L"c\r\nX-Injected: 1"}, {"CR", L"c\rX-Injected: 1"}, {"LF", L"c\nX-Injected: 1"},
    {"NUL", std::wstring(L"c\0X", 3)}, {"DEL", L"c\x7F"},
};

// Whatever header a caller built, one that cannot be sent as it is fails the
// request as bad arguments before anything goes out; only its name is logged.
TEST_F(Connector, AHeaderWithAControlCharacterIsRefusedAndNothingIsSent) {
    for (const wchar_t* name : {L"User-Agent", L"X-TEV-ClientId", L"Cookie"}) {
        for (const auto& [kind, value] : kUnfitValues) {
            SCOPED_TRACE(platform::wideToUtf8Lenient(name) + ", " + kind);
            HttpHeaderMap headers{{L"Content-Type", L"application/x-www-form-urlencoded"}, {name, value}};
            EXPECT_EQ(send(kServer, L"a=b", headers), 4);
            EXPECT_EQ(mapHttpStatusToErrorCode(4), 2);  // TEV_ERROR_INVALID_ARGUMENTS
            EXPECT_THAT(messages("WARN"), Contains("Header " + platform::wideToUtf8Lenient(name) +
                                                   " can't be added to this request, in addWinHttpHeaders"));
            EXPECT_FALSE(anyLineContains("X-Injected"));
        }
    }
    EXPECT_EQ(send(kServer, L"a=b", {{L"X-Bad\r\nX-Injected", L"1"}}), 4);
    EXPECT_TRUE(standIn().received().empty());
}

TEST_F(Connector, ATabMayStandInsideAHeaderValue) {
    standIn().script({answer(200, "{}")});
    ASSERT_EQ(send(kServer, L"a=b", {{L"User-Agent", L"Agent\t1"}}), 0);
    EXPECT_EQ(standIn().received().at(0).header("User-Agent"), "Agent\t1");
}

TEST(WinHttpRequestHeaders, ALineWithAControlCharacterIsNotAdded) {
    WinHttpRequest request{platform::HttpsRequest{}};
    ASSERT_TRUE(request.addHeader("X-A: 1", false));
    for (const std::string& line : std::vector<std::string>{"X-B: 1\r\nX-Injected: 1", "X-B: 1\n", "X-B: 1\r",
                                                            std::string("X-B: 1\0", 8), "X-B: \x01",
                                                            "X-A: 2\r\nX-Injected: 1"}) {
        SCOPED_TRACE(line);
        platform::setLastError(0);
        EXPECT_FALSE(request.addHeader(line, true));
        EXPECT_EQ(platform::lastError(), platform::kErrorInvalidParameter);
    }
    EXPECT_TRUE(request.addHeader("X-C: a\tb", false));
    EXPECT_EQ(request.request().headerLines, (std::vector<std::string>{"X-A: 1", "X-C: a\tb"}));
}

TEST_F(Connector, AnAnswerThatIsNoUtf8KeepsItsReadableText) {
    // The literal is split because a hex escape takes in every hex digit after it, and "b" is one.
    standIn().script({answer(200, "a\xFF" "b")});
    ASSERT_EQ(send(kServer), 0);
    // The byte FF cannot occur in UTF-8. It alone is replaced by U+FFFD, and the text around it
    // stays.
    EXPECT_EQ(text_, L"a\uFFFDb");
}

TEST_F(Connector, AnEmptyBodyIsSentWithLengthZero) {
    standIn().script({answer(200, "")});
    EXPECT_EQ(send(kServer, L""), 0);
    EXPECT_EQ(text_, L"");
    const auto got = standIn().received().at(0);
    EXPECT_EQ(got.body, "");
    // The header is sent with 0 rather than left out.
    EXPECT_EQ(got.header("Content-Length"), "0");
}

// The scheme http, other ports, user info, path and query in the server text have no effect, and
// %2E is decoded to a dot, so all four texts lead to the same host and port.
TEST_F(Connector, EveryServerTextGoesToPort443WithTls) {
    // The stand-in is reached only through ids.test.invalid:443.
    for (const wchar_t* server : {L"ids.test.invalid", L"http://ids.test.invalid", L"https://ids.test.invalid:8080",
                                  L"HTTPS://user@ids%2Etest.invalid:8443/ignored?x=1"}) {
        SCOPED_TRACE(platform::wideToUtf8Lenient(server));
        standIn().script({answer(200, "reached")});
        EXPECT_EQ(send(server), 0);
        EXPECT_EQ(text_, L"reached");
    }
    EXPECT_EQ(standIn().received().size(), 4u);
}

TEST_F(Connector, ABareHostNameIsUsedWholeAfterAWarning) {
    standIn().script({answer(200, "{}")});
    EXPECT_EQ(send(L"ids.test.invalid"), 0);
    // A text without a scheme cannot be split as a URL, which gives this warning; the whole text
    // then serves as the host name and the request still succeeds.
    EXPECT_THAT(messages("WARN"),
                Contains("Failed in getting the hostname from the formed-url in HttpSend with error as 12006"));
}

TEST_F(Connector, ResponseHeadersKeepTheBlankAfterTheColon) {
    standIn().script({answer(429, "", {{"Retry-After", "5"}})});
    EXPECT_EQ(send(kServer), 429);
    // Asserted first, because operator[] on a missing name would insert an empty entry.
    ASSERT_EQ(responseHeaders_.count(L"Retry-After"), 1u);
    // The value is everything after the colon, so code that reads a number from it has to skip the
    // leading blank.
    EXPECT_EQ(responseHeaders_[L"Retry-After"], L" 5");
}

TEST_F(Connector, AResponseBlockGivesOneEntryPerHeaderLineAndKeepsTheFirstOfARepeatedName) {
    HTTPConnector connector;
    HttpHeaderMap map;
    EXPECT_TRUE(
        connector.createWinHttpResponseHeader(&map, L"HTTP/1.1 429 Too Many Requests\r\nRetry-After: 5\r\n\r\n"));
    EXPECT_THAT(map, ElementsAre(std::pair<const std::wstring, std::wstring>(L"Retry-After", L" 5")));
    map.clear();
    // The line "B:x:y" is split at its first colon only, which leaves "x:y" as the value.
    connector.createWinHttpResponseHeader(&map, L"HTTP/1.1 200 OK\r\nA: 1\r\nA: 2\r\nB:x:y\r\n\r\n");
    EXPECT_EQ(map[L"A"], L" 1");
    EXPECT_EQ(map[L"B"], L"x:y");
    // An empty block and a null map are both refused, with one warning each.
    EXPECT_FALSE(connector.createWinHttpResponseHeader(&map, L""));
    EXPECT_FALSE(connector.createWinHttpResponseHeader(nullptr, L"HTTP/1.1 200 OK\r\n"));
    EXPECT_THAT(messages("WARN"), ElementsAre("invalid arguments to createWinHttpResponseHeader",
                                              "invalid arguments to createWinHttpResponseHeader"));
}

TEST_F(Connector, CookieValuesStayOutOfTheTraceLine) {
    enableLevel("Zolan.trace");
    standIn().script({answer(200, "{}", {{"Set-Cookie", "session=opaque-secret-value"}, {"X-Seen", "yes"}})});
    EXPECT_EQ(send(kServer), 0);
    // The caller gets the cookie in full; only the log leaves its value out.
    EXPECT_EQ(responseHeaders_[L"Set-Cookie"], L" session=opaque-secret-value");
    const std::string log = logText();
    EXPECT_EQ(log.find("opaque-secret-value"), std::string::npos);
    EXPECT_NE(log.find("Response header received from the http request HTTP/1.1 200 OK"), std::string::npos);
    EXPECT_NE(log.find("Set-Cookie: (not logged)"), std::string::npos);
    // Shows that header values were logged at all. Without this check the cookie could be missing
    // merely because no headers were written.
    EXPECT_NE(log.find("X-Seen: yes"), std::string::npos);
}

TEST_F(Connector, EveryLineOfATraceLevelRequestHasItsTenFields) {
    enableLevel("Zolan.trace");
    standIn().script({answer(200, "{}", {{"X-One", "1"}, {"X-Two", "2"}})});
    EXPECT_EQ(send(kServer), 0);
    const auto log = logtest::readLog(processTemp_ / "Zolan.log");
    ASSERT_TRUE(log.bom);
    EXPECT_TRUE(log.crlfTerminated);
    // Records that a header line was among those checked; otherwise the loop would also pass on a
    // log that holds no response headers.
    bool headersLogged = false;
    for (const std::wstring& line : log.lines) {
        const auto fields = logtest::fieldsOf(line);
        EXPECT_GE(fields.size(), 10u) << platform::wideToUtf8Lenient(line);
        // The check above does not stop the loop, so a short line has to be skipped before
        // fields[3] is read.
        if (fields.size() < 10) continue;
        EXPECT_EQ(fields[3], L"IKT") << platform::wideToUtf8Lenient(line);
        if (line.find(L"X-Two: 2") != std::wstring::npos) headersLogged = true;
    }
    EXPECT_TRUE(headersLogged);
}

TEST_F(Connector, RedirectsToHttpsAreFollowed) {
    standIn().script({answer(302, "moved", {{"Location", "https://ids.test.invalid/next"}}), answer(200, "done")});
    EXPECT_EQ(send(kServer), 0);
    // The text is that of the last answer; the body of the redirect is not kept.
    EXPECT_EQ(text_, L"done");
    ASSERT_EQ(standIn().received().size(), 2u);
    EXPECT_EQ(standIn().received()[1].target, "/next");
}

TEST_F(Connector, ARefusedCertificateIsASecureFailure) {
    struct Case {
        const char* name;
        std::string host;
        bool trustStandIn;
        int flags;
    };
    const auto other = testsupport::makeTestCertificate(root_.path() / "other", "other", {"ids.test.invalid"});
    for (const Case& c : {Case{"untrusted issuer", "ids.test.invalid", false, 8},
                          Case{"name mismatch", "other.test.invalid", true, 16}}) {
        SCOPED_TRACE(c.name);
        standIn();
        standIn_->routeLibraryHere(env_, c.host);
        if (!c.trustStandIn) env_.set("TEVLIB_HTTPS_CA_FILE", other.certificate.string());
        const testsupport::LogCursor cursor(processTemp_ / "Zolan.log");
        EXPECT_EQ(send(platform::utf8ToWideLenient("https://" + c.host)), 70);
        EXPECT_EQ(text_, L"");
        EXPECT_THAT(cursor.newMessages("INFO"), Contains("windows secure failure: " + std::to_string(c.flags)));
        EXPECT_THAT(cursor.newMessages("INFO"),
                    Contains("WINHTTP_CALLBACK_STATUS_REQUEST_ERROR failure with code: 12175"));
    }
    // The certificate is checked during the handshake, before any request data is sent.
    EXPECT_TRUE(standIn().received().empty());
    EXPECT_EQ(mapHttpStatusToErrorCode(70), 23);
}

TEST_F(Connector, TransportFailuresBecomeTheirResults) {
    // Routes the host to a port where nobody listens, so the failure comes from connecting, not
    // from looking up the name.
    env_.set("TEVLIB_HTTPS_CONNECT_TO",
             "ids.test.invalid:443:127.0.0.1:" + std::to_string(testsupport::closedLoopbackPort()));
    EXPECT_EQ(send(kServer), 68);
    EXPECT_THAT(messages("INFO"), Contains("WINHTTP_CALLBACK_STATUS_REQUEST_ERROR failure with code: 12029"));
    // A text that cannot name a host is never looked up.
    EXPECT_EQ(send(L"not a host"), 178);
    // Both failures end in the same caller's error, so past this mapping a bad name and a refused
    // connection can no longer be told apart.
    EXPECT_EQ(mapHttpStatusToErrorCode(68), 22);
    EXPECT_EQ(mapHttpStatusToErrorCode(178), 22);
}

// Beside the failure's number, a line of its own gives the transport's words:
// the host that did not resolve, the connection refused, the certificate's
// fault, the CA file that could not be used.
TEST_F(Connector, AFailedTransferLogsTheTransportsOwnWordsBesideItsCode) {
    struct Case {
        const char* name;
        std::function<void()> arrange;
        int code;
        std::string words;  // the start of the line after the code's
    };
    const std::string route = "ids.test.invalid:443:";
    // A label longer than DNS allows: the resolver refuses the name without sending a query.
    const std::string unresolvable = std::string(64, 'a') + ".test.invalid";
    const auto other = testsupport::makeTestCertificate(root_.path() / "other", "other", {"ids.test.invalid"});
    const std::filesystem::path missing = root_.path() / "no such CA file.pem";
    const std::filesystem::path garbage = root_.path() / "garbage.pem";
    testsupport::writeFile(garbage, "not a certificate\n");
    const std::string proxyPassword = "pw-never-logged-4711";
    standIn();  // routed and trusted before the cases change what they need
    const auto useCaFile = [&](const std::filesystem::path& file) { env_.set("TEVLIB_HTTPS_CA_FILE", file.string()); };
    const std::vector<Case> cases = {
        {"name not resolved", [&] { env_.set("TEVLIB_HTTPS_CONNECT_TO", route + unresolvable + ":443"); }, 12007,
         "Request error 12007: Could not resolve host: " + unresolvable},
        {"port refused",
         [&] {
             env_.set("TEVLIB_HTTPS_CONNECT_TO",
                      route + "127.0.0.1:" + std::to_string(testsupport::closedLoopbackPort()));
         },
         12029, "Request error 12029: Failed to connect to "},
        {"certificate of another authority", [&] { useCaFile(other.certificate); }, 12175,
         "Request error 12175: SSL certificate problem: "},
        {"CA file missing", [&] { useCaFile(missing); }, 12175,
         "Request error 12175: CA file " + missing.string() + " cannot be read: No such file or directory"},
        {"CA file of no certificate", [&] { useCaFile(garbage); }, 12175,
         "Request error 12175: CA file " + garbage.string() + " holds no certificate that can be loaded"},
        {"proxy not resolved",
         [&] { env_.set("https_proxy", "http://user:" + proxyPassword + "@" + unresolvable + ":3128"); }, 12007,
         "Request error 12007: Could not resolve proxy: " + unresolvable},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testsupport::ScopedEnv scoped;
        for (const char* name : {"TEVLIB_HTTPS_CONNECT_TO", "TEVLIB_HTTPS_CA_FILE", "https_proxy"}) {
            const char* value = std::getenv(name);
            if (value) scoped.set(name, value);
            else scoped.unset(name);
        }
        c.arrange();
        const testsupport::LogCursor cursor(processTemp_ / "Zolan.log");
        EXPECT_NE(send(kServer), 0);
        const auto lines = cursor.newMessages();
        const auto code = std::find(lines.begin(), lines.end(),
                                    "WINHTTP_CALLBACK_STATUS_REQUEST_ERROR failure with code: " + std::to_string(c.code));
        ASSERT_NE(code, lines.end()) << ::testing::PrintToString(lines);
        ASSERT_NE(code + 1, lines.end());
        EXPECT_EQ(code[1].substr(0, c.words.size()), c.words);
    }
    EXPECT_EQ(logText().find(proxyPassword), std::string::npos);
}

TEST_F(Connector, EmptyServerOrVerbIsRefusedBeforeAnythingIsSent) {
    HTTPConnector connector;
    EXPECT_EQ(connector.SendHTTPRequest(L"", L"/", L"POST", {}, L""), 4);
    EXPECT_EQ(connector.SendHTTPRequest(kServer, L"/", L"", {}, L""), 4);
    EXPECT_THAT(messages("WARN"),
                ElementsAre("Invalid arguments to SendHTTPRequest", "Invalid arguments to SendHTTPRequest"));
}

TEST_F(Connector, ProxyCredentialsNeedAUserName) {
    HTTPConnector connector;
    EXPECT_FALSE(connector.setHttpProxyCredentials("", "pw"));
    // An empty password is accepted; only the user name is required.
    EXPECT_TRUE(connector.setHttpProxyCredentials("user", ""));
    EXPECT_THAT(messages("WARN"), ElementsAre("Empty userName while setting proxycredentials for Http request"));
}

// A server that takes connections but never completes a handshake, where the
// stand-in's host is routed.
struct SilentServer {
    testsupport::LoopbackListener listener;
    // Members are initialised in the order they are declared, so listener has to stay above port.
    int port = listener.port;
    explicit SilentServer(testsupport::ScopedEnv& env) {
        // With port 0 the routing is left alone, which is why the tests assert the port before
        // they send.
        if (port != 0) env.set("TEVLIB_HTTPS_CONNECT_TO", "ids.test.invalid:443:127.0.0.1:" + std::to_string(port));
    }
};

// Requests running at once never wait for one another's transfer thread:
// all of them are connected, each waiting for its handshake, at the same time.
TEST_F(Connector, RequestsAtOnceEachHaveATransferThread) {
    constexpr std::size_t kRequests = 6;
    SilentServer silent(env_);
    ASSERT_NE(silent.port, 0);
    std::vector<std::future<int>> results;
    for (std::size_t i = 0; i < kRequests; ++i)
        results.push_back(std::async(std::launch::async, [] {
            std::wstring text;
            return HTTPConnector().SendHTTPRequest(kServer, L"/tev/token/v1", L"POST", {}, L"a=b", nullptr, &text);
        }));
    std::vector<testsupport::UniqueFd> connections;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (connections.size() < kRequests && std::chrono::steady_clock::now() < deadline) {
        pollfd ready{silent.listener.fd.get(), POLLIN, 0};
        if (::poll(&ready, 1, 100) == 1) connections.emplace_back(::accept(silent.listener.fd.get(), nullptr, nullptr));
    }
    EXPECT_EQ(connections.size(), kRequests) << "requests connected at once";
    // Each handshake then fails, and a request still waiting for a thread finds
    // nothing listening: none waits for its time-out.
    connections.clear();
    silent.listener.fd.reset();
    const auto ended = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    for (auto& result : results) {
        ASSERT_EQ(result.wait_until(ended), std::future_status::ready) << "a request still running";
        EXPECT_NE(result.get(), 0);
    }
}

TEST_F(Connector, ASignalOfCancelPortEndsTheWaitWithoutAnAnswer) {
    // A server that never answers keeps the request pending, so that the signal is what ends it.
    SilentServer silent(env_);
    ASSERT_NE(silent.port, 0);
    // Auto-reset and kept while a handle is open: the signal ends exactly one wait.
    auto cancelPort = platform::Event::openNamed(L"CancelPort");
    // Set before the send: the event stays signalled until a wait takes it, so the request finds
    // it at its first wait.
    cancelPort->set();
    EXPECT_EQ(send(kServer), 1);
    EXPECT_EQ(text_, L"");
    EXPECT_EQ(mapHttpStatusToErrorCode(1), 20);
    // A wait of zero time finds the event reset, so the send used the signal up and left nothing
    // for a later request.
    EXPECT_EQ(cancelPort->wait(std::chrono::milliseconds(0)), platform::WaitResult::timeout);
}

// Set in the signaller process: the runtime folder of the waiting process.
constexpr const char* kSignallerVar = "TEVLIB_TEST_SIGNAL_CANCEL_PORT";

// The other process's half: signals "CancelPort" in the waiter's folder and exits.
TEST(CancelPortSignaller, Run) {
    // Unset in an ordinary run, where this test skips itself. The process started by the next test
    // inherits it.
    const char* runtime = std::getenv(kSignallerVar);
    if (!runtime) GTEST_SKIP() << "runs only as the signaller of the cancel-port test";
    testsupport::ScopedEnv env;
    // Has to come before openNamed, because the runtime folder decides which event the name leads
    // to.
    env.set("XDG_RUNTIME_DIR", std::string(runtime));
    platform::Event::openNamed(L"CancelPort")->set();
}

// The event is one object for every process of the user.
TEST_F(Connector, CancelPortSignalledByAnotherProcessEndsTheWait) {
    SilentServer silent(env_);
    ASSERT_NE(silent.port, 0);
    auto held = platform::Event::openNamed(L"CancelPort");  // keeps the event while the other process runs
    // Relies on XDG_RUNTIME_DIR being set, as a std::string cannot be built from null. It is done
    // before the thread starts, so the variable is in `environ` when the child is spawned.
    env_.set(kSignallerVar, std::string(std::getenv("XDG_RUNTIME_DIR")));
    std::thread signaller([] {
        // Gives the send time to reach its wait. The result does not hang on this delay: an
        // earlier signal would be kept, since `held` keeps the event open.
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        // The child is this same test program, limited by the filter to the signalling test. Both
        // texts are named strings because argv needs pointers to writable characters.
        std::string exe = "/proc/self/exe", filter = "--gtest_filter=CancelPortSignaller.Run";
        char* argv[] = {exe.data(), filter.data(), nullptr};
        pid_t pid = -1;
        // A failed assertion returns from the lambda only, so the main thread still waits for its
        // send to end.
        ASSERT_EQ(::posix_spawn(&pid, exe.c_str(), nullptr, nullptr, argv, environ), 0);
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    });
    const int result = send(kServer);
    signaller.join();
    EXPECT_EQ(result, 1);
    EXPECT_EQ(mapHttpStatusToErrorCode(result), 20);
}

TEST(CurlRequestErrors, EachFailureHasItsRequestError) {
    using platform::curl_backend::requestErrorFor;
    // Several curl codes share one number: both failed lookups give 12007, and a refused
    // certificate and a failed TLS handshake both give 12175. The callback therefore cannot tell
    // them apart by this number.
    EXPECT_EQ(requestErrorFor(CURLE_OPERATION_TIMEDOUT), 12002u);
    EXPECT_EQ(requestErrorFor(CURLE_URL_MALFORMAT), 12005u);
    EXPECT_EQ(requestErrorFor(CURLE_COULDNT_RESOLVE_HOST), 12007u);
    EXPECT_EQ(requestErrorFor(CURLE_COULDNT_RESOLVE_PROXY), 12007u);
    EXPECT_EQ(requestErrorFor(CURLE_COULDNT_CONNECT), 12029u);
    EXPECT_EQ(requestErrorFor(CURLE_RECV_ERROR), 12030u);
    EXPECT_EQ(requestErrorFor(CURLE_WEIRD_SERVER_REPLY), 12152u);
    EXPECT_EQ(requestErrorFor(CURLE_PEER_FAILED_VERIFICATION), 12175u);
    EXPECT_EQ(requestErrorFor(CURLE_SSL_CONNECT_ERROR), 12175u);
}

// The callback's reading, driven through the request's events without a server.
class CallbackReading : public nettest::TransportTest {
protected:
    // The context holds the address of completion_, which is declared first and is therefore
    // destroyed after the request and the context. Context and callback are in place before a test
    // raises the first event.
    CallbackReading() : request_(platform::HttpsRequest{}), context_(std::make_shared<RequestContext>()) {
        context_->completionEvent = &completion_;
        request_.attachContext(context_);
        request_.setStatusCallback(&WinHttpStatusCallback, kStatusAllCompletionsAndSecureFailures);
    }
    platform::Event completion_;
    WinHttpRequest request_;
    std::shared_ptr<RequestContext> context_;
};

TEST_F(CallbackReading, TheBufferGrowsInWholeStepsAndTheBodyEndsWithAReadOfZero) {
    request_.onHeaders(200, "HTTP/1.1 200 OK\r\n\r\n");
    EXPECT_EQ(context_->httpStatus, 200u);
    // 8191 bytes and the closing zero fill one step of 8192 exactly. The two bytes that follow
    // make 8193 and so need a second step, 16384. The string is a temporary, so its pointer must
    // not be kept after the call.
    EXPECT_TRUE(request_.onData(std::string(8191, 'a').data(), 8191));
    EXPECT_EQ(context_->capacity, 8192u);
    EXPECT_EQ(context_->length, 8191u);
    EXPECT_EQ(context_->buffer[8191], '\0');
    EXPECT_EQ(context_->done, 0u);
    EXPECT_TRUE(request_.onData("bc", 2));
    EXPECT_EQ(context_->capacity, 16384u);
    EXPECT_EQ(context_->length, 8193u);
    // Data alone must not set the event. A sender waiting on it would otherwise take a partly read
    // body for the whole answer.
    EXPECT_EQ(completion_.wait(std::chrono::milliseconds(0)), platform::WaitResult::timeout);
    request_.onComplete();
    EXPECT_EQ(context_->done, 1u);
    EXPECT_EQ(context_->result, 0u);
    EXPECT_EQ(completion_.wait(std::chrono::milliseconds(0)), platform::WaitResult::signaled);
    EXPECT_THAT(messages("INFO"),
                ElementsAre("Received WINHTTP_CALLBACK_STATUS_SENDREQUEST_COMPLETE",
                            "WINHTTP_CALLBACK_STATUS_HEADERS_AVAILABLE...", "HTTP Request Status code 200.",
                            "Received WINHTTP_CALLBACK_STATUS_DATA_AVAILABLE with dwSize: 8191",
                            "Received WINHTTP_CALLBACK_STATUS_READ_COMPLETE with dwSize: 8191",
                            "Received WINHTTP_CALLBACK_STATUS_DATA_AVAILABLE with dwSize: 2",
                            "Received WINHTTP_CALLBACK_STATUS_READ_COMPLETE with dwSize: 2",
                            "Received WINHTTP_CALLBACK_STATUS_DATA_AVAILABLE with dwSize: 0",
                            "Received WINHTTP_CALLBACK_STATUS_READ_COMPLETE with dwSize: 0"));
}

TEST_F(CallbackReading, CapacityForAFirstChunk) {
    struct Case {
        std::uint32_t chunk, capacity;
    };
    // Capacity is the smallest multiple of 8192 that holds the chunk and a closing zero. 8192
    // bytes need 8193 and so take 16384; 20000 bytes take three steps, 24576.
    for (const Case c : {Case{1, 8192}, Case{8191, 8192}, Case{8192, 16384}, Case{20000, 24576}}) {
        SCOPED_TRACE(c.chunk);
        auto context = std::make_shared<RequestContext>();
        WinHttpRequest request{platform::HttpsRequest{}};
        request.attachContext(context);
        request.setStatusCallback(&WinHttpStatusCallback, kStatusAllCompletionsAndSecureFailures);
        request.onHeaders(200, "HTTP/1.1 200 OK\r\n\r\n");
        request.onData(std::string(c.chunk, 'x').data(), c.chunk);
        EXPECT_EQ(context->capacity, c.capacity);
        EXPECT_EQ(context->length, c.chunk);
    }
}

TEST_F(CallbackReading, RequestErrorsAndProxyChallengesBecomeResults) {
    struct Case {
        std::uint32_t error;
        std::uint32_t result;
    };
    // The first three errors have results of their own, while 12029 and 12002 share 68. These are
    // the values in the context: for a refused certificate the whole send in the test above
    // returns 70, not 179.
    for (const Case c : {Case{12005, 177}, Case{12007, 178}, Case{12175, 179}, Case{12029, 68}, Case{12002, 68}}) {
        auto context = std::make_shared<RequestContext>();
        WinHttpRequest request{platform::HttpsRequest{}};
        request.attachContext(context);
        request.setStatusCallback(&WinHttpStatusCallback, kStatusAllCompletionsAndSecureFailures);
        request.onRequestError(c.error);
        EXPECT_EQ(context->result, c.result) << c.error;
    }
    request_.onHeaders(407, "HTTP/1.0 407 Proxy Authentication Required\r\n\r\n");
    EXPECT_EQ(context_->result, 190u);
    // The same 407 now means something else: 190 says that credentials are needed, 191 that those
    // already tried were refused.
    context_->proxyCredentialsTried = true;
    request_.onHeaders(407, "HTTP/1.0 407 Proxy Authentication Required\r\n\r\n");
    EXPECT_EQ(context_->result, 191u);
}

TEST_F(CallbackReading, NothingIsDeliveredAfterTheCallbackIsUnregistered) {
    request_.setStatusCallback(nullptr, 0);
    request_.onHeaders(404, "HTTP/1.1 404 Not Found\r\n\r\n");
    EXPECT_FALSE(request_.onData("x", 1));  // nobody reads it
    // The status still has its starting value, so the 404 did not reach the context although that
    // is still attached.
    EXPECT_EQ(context_->httpStatus, 0xFFFFFFFFu);
    EXPECT_TRUE(messages().empty());
}

TEST_F(Connector, TheManualProxyTextIsReadAsDesigned) {
    struct Case {
        const char* setting;
        bool found;
        std::string proxy;
    };
    // 1 + 249 + 5 = 255 characters, which just fit a buffer of 256 with the closing zero. The text
    // with one more is reported as not found rather than cut short.
    const std::string text255 = "p" + std::string(249, 'x') + ":8080";
    const std::string text256 = "p" + std::string(250, 'x') + ":8080";
    // From a list only the https entry counts, so "http=p1:80" alone finds nothing. A scheme and
    // user info in front of the host are removed. When the https entry has a scheme, all that
    // follows it is kept, here even the ftp entry.
    for (const Case& c : {Case{"http=p1:80;https=p2:8080", true, "p2:8080"}, Case{"http=p1:80", false, ""},
                          Case{"p3:3128", true, "p3:3128"}, Case{"http://p3:3128", true, "p3:3128"},
                          Case{"https=http://p4:81;ftp=p5:21", true, "p4:81;ftp=p5:21"},
                          Case{"http://user:secret@p3:3128", true, "p3:3128"}, Case{"https=:80", false, ""},
                          Case{text255.c_str(), true, text255}, Case{text256.c_str(), false, ""}}) {
        SCOPED_TRACE(c.setting);
        env_.set("https_proxy", std::string(c.setting));
        // Left uninitialised, so the comparison also needs the call to write a terminated text, an
        // empty one when no proxy is found.
        wchar_t buffer[256];
        EXPECT_EQ(HTTPConnector().GetIEProxyInfo(buffer, "https://ids.test.invalid"), c.found);
        EXPECT_EQ(platform::wideToUtf8Lenient(buffer), c.proxy);
    }
    // The password has to be out of the text before the setting is logged.
    EXPECT_FALSE(anyLineContains("secret"));
    EXPECT_TRUE(anyLineContains("GetIEProxyInfo - proxy fetched is :http://p3:3128"));
}

TEST_F(Connector, ProxyVariablesAreReadInTheirOrder) {
    wchar_t buffer[256];
    EXPECT_FALSE(HTTPConnector().GetIEProxyInfo(buffer, "https://ids.test.invalid"));
    EXPECT_THAT(messages("INFO"), Contains("GetIEProxyInfo - No default proxy present on the user machine"));
    EXPECT_THAT(messages("INFO"), Contains("GetIEProxyInfo - proxy Url is "));
    env_.set("HTTPS_PROXY", std::string("upper:1"));
    EXPECT_TRUE(HTTPConnector().GetIEProxyInfo(buffer, "https://ids.test.invalid"));
    EXPECT_EQ(std::wstring(buffer), L"upper:1");
    // Both names are set now, and the lower-case one wins; the upper-case one counts only without
    // it.
    env_.set("https_proxy", std::string("lower:2"));
    EXPECT_TRUE(HTTPConnector().GetIEProxyInfo(buffer, "https://ids.test.invalid"));
    EXPECT_EQ(std::wstring(buffer), L"lower:2");
    EXPECT_FALSE(HTTPConnector().GetIEProxyInfo(nullptr, "https://ids.test.invalid"));
    EXPECT_THAT(messages("WARN"), ElementsAre("GetIEProxyInfo - invalid arguments"));
}

TEST(HttpHeaderMapOrder, NamesAreOrderedByUtf16CodeUnits) {
    // Upper case sorts before lower case, so "Z" comes before "accept". The last two names tell
    // UTF-16 order from a plain comparison of wchar_t, which would swap them where that type has
    // 32 bits, as on Linux.
    HttpHeaderMap map{{L"User-Agent", L""}, {L"Content-Type", L""}, {L"accept", L""}, {L"Z", L""},
                      {L"\xFFFD", L""}, {L"\x1F600", L""}};
    std::vector<std::wstring> names;
    for (const auto& entry : map) names.push_back(entry.first);
    // U+1F600 is D83D DE00 in UTF-16, below U+FFFD.
    EXPECT_THAT(names, ElementsAre(L"Content-Type", L"User-Agent", L"Z", L"accept", L"\x1F600", L"\xFFFD"));
    EXPECT_FALSE(map.emplace(L"Z", L"second").second);
}

TEST(UrlCracking, TheHostOfHttpAndHttpsUrls) {
    struct Case {
        const wchar_t* url;
        bool ok;
        const wchar_t* host;
    };
    // User info, port, path and query are cut off, %69 is decoded to "i", and an IPv6 address
    // keeps its brackets. A missing scheme, a scheme other than http or https, and an empty host
    // are refused.
    for (const Case& c : {Case{L"https://ids.test.invalid", true, L"ids.test.invalid"},
                          Case{L"http://u:p@h.example:8080/path?q", true, L"h.example"},
                          Case{L"https://%69ds.test.invalid/", true, L"ids.test.invalid"},
                          Case{L"https://[::1]:443/", true, L"[::1]"}, Case{L"ids.test.invalid", false, L""},
                          Case{L"ftp://h.example", false, L""}, Case{L"https://", false, L""}}) {
        std::wstring host;
        EXPECT_EQ(crackUrlHost(c.url, host), c.ok) << platform::wideToUtf8Lenient(c.url);
        // After a refusal the host is not compared, so callers should go by the return value.
        if (c.ok) {
            EXPECT_EQ(host, c.host);
        }
    }
}

}  // namespace
