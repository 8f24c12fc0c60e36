#include <gtest/gtest.h>
#include <netinet/in.h>
#include <openssl/ssl.h>
#include <sys/socket.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "platform/curl/curl_process_tls.h"
#include "platform/https_client.h"
#include "platform/proxy_settings.h"
#include "support/challenge_proxy.h"
#include "support/child_check.h"
#include "support/file_open_counter.h"
#include "support/https_stand_in.h"
#include "support/loopback_listener.h"
#include "support/raw_http_server.h"
#include "support/scoped_env.h"
#include "support/test_root.h"
#include "support/unique_fd.h"

namespace {

using testsupport::answer;

// Turns callbacks into strings so that a whole sequence can be compared at once. Data goes into
// body and leaves no event, because the number of onData calls depends on how the bytes arrive.
struct Collected : platform::HttpsEvents {
    std::vector<std::string> events;
    std::string body;
    void onHeaders(std::uint32_t status, const std::string&) override {
        events.push_back("headers " + std::to_string(status));
    }
    bool onData(const char* data, std::size_t size) override {
        body.append(data, size);
        return true;
    }
    void onComplete() override { events.push_back("complete"); }
    void onSecureFailure(std::uint32_t flags) override { events.push_back("secure " + std::to_string(flags)); }
    void onRequestError(platform::ErrorCode error) override { events.push_back("error " + std::to_string(error)); }
};

// A socket that listens but never accepts: connections wait in its backlog
// and no TLS handshake ever starts.
using SilentListener = testsupport::LoopbackListener;

platform::HttpsRequest requestTo(int port) {
    platform::HttpsRequest r;
    r.host = testsupport::kStandInHost;
    r.verb = "GET";
    r.path = "/a b";
    // libcurl's form is host:port:connect-host:connect-port. The first pair must match the
    // request's own host and port, or the entry is passed over and the real name is looked up.
    r.connectTo = {std::string(testsupport::kStandInHost) + ":443:127.0.0.1:" + std::to_string(port)};
    return r;
}

class HttpsClient : public testsupport::HermeticTest {};

TEST_F(HttpsClient, ReportsHeadersDataAndCompletion) {
    testsupport::HttpsStandIn standIn(root_.path() / "stand-in");
    standIn.script({answer(201, "created")});
    auto request = requestTo(standIn.port());
    request.caFile = standIn.caFile().string();
    Collected got;
    EXPECT_EQ(platform::sendHttpsRequest(request, got), platform::HttpsOutcome::completed);
    EXPECT_EQ(got.events, (std::vector<std::string>{"headers 201", "complete"}));
    EXPECT_EQ(got.body, "created");
    // The blank in the path "/a b" must be escaped before it goes into the request line.
    EXPECT_EQ(standIn.received().at(0).target, "/a%20b");
}

// The client's last word on header lines: whoever built them, one that holds
// a control character (a tab aside) fails the request before it is sent.
TEST_F(HttpsClient, AHeaderLineWithAControlCharacterFailsTheRequestBeforeAnythingIsSent) {
    testsupport::HttpsStandIn standIn(root_.path() / "stand-in");
    const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
        {{"X-A: 1\r\nX-Injected: 1"}, ""},
        {{"X-A: 1", "X-B: 1\n"}, ""},
        {{"X-A: \r"}, ""},
        {{std::string("X-A: 1\0X", 8)}, ""},
        {{"X-A: \x1F"}, ""},
        {{"X-A: 1"}, "agent\r\nX-Injected: 1"},
    };
    for (const auto& [lines, agent] : cases) {
        SCOPED_TRACE(testing::PrintToString(lines) + " " + testing::PrintToString(agent));
        auto request = requestTo(standIn.port());
        request.caFile = standIn.caFile().string();
        request.headerLines = lines;
        request.agent = agent;
        Collected got;
        EXPECT_EQ(platform::sendHttpsRequest(request, got), platform::HttpsOutcome::failed);
        EXPECT_EQ(got.events, (std::vector<std::string>{"error 87"}));
    }
    EXPECT_TRUE(standIn.received().empty());

    auto request = requestTo(standIn.port());
    request.caFile = standIn.caFile().string();
    request.headerLines = {"X-A: a\tb"};
    request.agent = "agent\t1";
    Collected got;
    EXPECT_EQ(platform::sendHttpsRequest(request, got), platform::HttpsOutcome::completed);
    EXPECT_EQ(standIn.received().at(0).header("X-A"), "a\tb");
    EXPECT_EQ(standIn.received().at(0).header("User-Agent"), "agent\t1");
}

// A proxy user name goes into a Digest answer as it is, between quotes; no
// scheme's credentials carry a control character, so none is sent with one.
TEST_F(HttpsClient, ProxyCredentialsWithAControlCharacterAreNeverSent) {
    testsupport::HttpsStandIn standIn(root_.path() / "stand-in");
    testsupport::ChallengeProxy proxy({"Digest realm=\"corp\", nonce=\"n\", qop=\"auth\"", "Basic realm=\"corp\""},
                                      "never", standIn.port());
    const std::pair<std::string, std::string> cases[] = {
        {"u\r\nX-Injected: 1", "p"}, {"u\n", "p"}, {"u", "p\r\nX-Injected: 1"}, {"u\x7F", "p"}};
    for (const std::uint32_t scheme : {platform::kHttpAuthDigest, platform::kHttpAuthBasic}) {
        for (const auto& [user, password] : cases) {
            SCOPED_TRACE(testing::PrintToString(user) + " " + testing::PrintToString(password));
            auto request = requestTo(standIn.port());
            request.connectTo.clear();
            request.caFile = standIn.caFile().string();
            request.namedProxy = "127.0.0.1:" + std::to_string(proxy.port());
            request.proxyUser = user;
            request.proxyPassword = password;
            request.proxyAuthScheme = scheme;
            request.proxyAuthOffered = platform::kHttpAuthDigest | platform::kHttpAuthBasic;
            Collected got;
            EXPECT_EQ(platform::sendHttpsRequest(request, got), platform::HttpsOutcome::failed);
            EXPECT_EQ(got.events, (std::vector<std::string>{"error 87"}));
        }
    }
    EXPECT_TRUE(proxy.authorizations().empty());
    EXPECT_TRUE(standIn.received().empty());
}

TEST_F(HttpsClient, AHandshakeThatNeverComesIsATimeOut) {
    SilentListener silent;
    ASSERT_NE(silent.port, 0);
    auto request = requestTo(silent.port);
    // The kernel completes the TCP connection from the backlog, so what runs out here is the wait
    // for the TLS handshake: it counts as part of connecting.
    request.connectTimeout = std::chrono::milliseconds(300);
    Collected got;
    EXPECT_EQ(platform::sendHttpsRequest(request, got), platform::HttpsOutcome::failed);
    EXPECT_EQ(got.events, (std::vector<std::string>{"error 12002"}));
}

TEST_F(HttpsClient, ACancelledRequestReportsNothing) {
    SilentListener silent;
    auto request = requestTo(silent.port);
    Collected got;
    const auto start = std::chrono::steady_clock::now();
    // The callback asks for cancellation from its first call on. No time-out is set here, so the
    // bound of ten seconds below shows that the end came from the callback and not from a long
    // wait.
    EXPECT_EQ(platform::sendHttpsRequest(request, got, [] { return true; }), platform::HttpsOutcome::cancelled);
    EXPECT_TRUE(got.events.empty());
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
}

// Header names match in any case and several challenges add up, so Basic and NTLM both end up in
// the mask. A WWW-Authenticate line counts as well.
TEST_F(HttpsClient, ProxyChallengesNameTheirSchemes) {
    std::uint32_t schemes = 0;
    EXPECT_TRUE(platform::proxyAuthSchemesOffered(
        "HTTP/1.0 407 Proxy Authentication Required\r\nProxy-Authenticate: Basic realm=\"x\"\r\n"
        "proxy-authenticate: NTLM\r\n\r\n",
        schemes));
    EXPECT_EQ(schemes, platform::kHttpAuthBasic | platform::kHttpAuthNtlm);
    EXPECT_TRUE(platform::proxyAuthSchemesOffered(
        "HTTP/1.0 401 Unauthorized\r\nWWW-Authenticate: Basic realm=\"Tinyproxy\"\r\n\r\n", schemes));
    // The earlier mask was Basic and NTLM together; that NTLM is gone shows that a call replaces
    // the value instead of adding to it.
    EXPECT_EQ(schemes, platform::kHttpAuthBasic);
    EXPECT_FALSE(platform::proxyAuthSchemesOffered("HTTP/1.0 407 Proxy Authentication Required\r\n\r\n", schemes));
    EXPECT_EQ(platform::lastError(), platform::kHttpErrorHeaderNotFound);
}

TEST_F(HttpsClient, TheUsersProxySettingsComeFromTheStandardVariables) {
    testsupport::ScopedEnv env;
    env.set("https_proxy", std::string("http://user:pw@proxy.example:3128"));
    env.set("no_proxy", std::string("localhost,.example"));
    platform::UserProxySettings settings;
    EXPECT_TRUE(platform::currentUserProxySettings(settings));
    EXPECT_EQ(settings.proxy, L"http://proxy.example:3128");
    EXPECT_EQ(settings.proxyBypass, L"localhost;.example");
    // Entries the client tells apart by a blank lose their credentials too:
    // libcurl quotes a proxy it cannot read, credentials and all, in its error text.
    env.set("https_proxy", std::string("http=http://a:pw1@x:1\thttps=http://u:pw2@proxy.example:99999 u:pw3@y:2;z"));
    EXPECT_TRUE(platform::currentUserProxySettings(settings));
    EXPECT_EQ(settings.proxy, L"http=http://x:1\thttps=http://proxy.example:99999 y:2;z");
    EXPECT_FALSE(settings.autoDetect);
    EXPECT_TRUE(settings.autoConfigUrl.empty());
    std::wstring proxy = L"x";
    EXPECT_FALSE(platform::discoverProxyForUrl(L"https://ids.test.invalid", L"", proxy));
    EXPECT_EQ(platform::lastError(), platform::kHttpErrorAutoDetectionFailed);
    EXPECT_TRUE(proxy.empty());
}

// Headers that came whole are reported even when the body then fails, so the
// answer's status is not lost.
TEST_F(HttpsClient, AnAnswerWhoseBodyBreaksOffStillReportsItsHeaders) {
    // The header block is complete and promises 100 bytes, but none follow.
    testsupport::RawHttpServer server("HTTP/1.1 503 Busy\r\nContent-Length: 100\r\n\r\n", false);
    platform::HttpsRequest r = requestTo(server.port());
    r.tls = false;
    r.port = 80;
    r.connectTo = {std::string(testsupport::kStandInHost) + ":80:127.0.0.1:" + std::to_string(server.port())};
    Collected seen;
    EXPECT_EQ(platform::sendHttpsRequest(r, seen), platform::HttpsOutcome::failed);
    // Stops the test here on a wrong count, since the next lines index into the list.
    ASSERT_EQ(seen.events.size(), 2u);
    EXPECT_EQ(seen.events[0], "headers 503");
    // Only the kind of event is fixed; its error number is left open.
    EXPECT_EQ(seen.events[1].rfind("error ", 0), 0u);
    EXPECT_EQ(seen.body, "");
}

platform::HttpsRequest plainRequestTo(int port) {
    platform::HttpsRequest r = requestTo(port);
    r.tls = false;
    r.port = 80;
    // Replaces the entry made by requestTo, which names port 443 and would not match a request to
    // port 80.
    r.connectTo = {std::string(testsupport::kStandInHost) + ":80:127.0.0.1:" + std::to_string(port)};
    return r;
}

// Uses the steady clock, so a change of the system time cannot distort the measured time-outs. The
// cast cuts off fractions of a millisecond.
std::chrono::milliseconds elapsedSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
}

// The connect time-out runs until the connection is made; only then does the
// idle (receive) time-out, and each ends the transfer close to its time.
// Sanitised builds run the transfer loop several times slower, so only the
// plain build holds the end close to the time-out.
#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
constexpr long kTimeOutSlackMs = 1000;
#else
constexpr long kTimeOutSlackMs = 300;
#endif

// The two limits swap places between the halves, 1500 and 300 ms, then 300 and 1500. A limit
// applied in the wrong phase would end the transfer near 300 ms, well under the lower bound of
// 1450. The upper bound is 1500 plus the slack, so 1800 in the plain build.
TEST_F(HttpsClient, ConnectAndIdleTimeOutsEachApplyInTheirOwnPhase) {
    SilentListener silent;  // no TLS handshake ever: still connecting
    ASSERT_NE(silent.port, 0);
    auto connecting = requestTo(silent.port);
    connecting.connectTimeout = std::chrono::milliseconds(1500);
    connecting.idleTimeout = std::chrono::milliseconds(300);
    Collected got;
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(platform::sendHttpsRequest(connecting, got), platform::HttpsOutcome::failed);
    auto took = elapsedSince(start);
    EXPECT_EQ(got.events, (std::vector<std::string>{"error 12002"}));
    EXPECT_GE(took.count(), 1450);
    EXPECT_LT(took.count(), 1500 + kTimeOutSlackMs);

    testsupport::RawHttpServer mute("", true);  // takes the request, never answers
    // Without TLS the connecting phase ends with the TCP connection, so the 300 ms limit is soon
    // out of play and the wait for an answer falls under the idle limit.
    auto waiting = plainRequestTo(mute.port());
    waiting.connectTimeout = std::chrono::milliseconds(300);
    waiting.idleTimeout = std::chrono::milliseconds(1500);
    Collected idle;
    start = std::chrono::steady_clock::now();
    EXPECT_EQ(platform::sendHttpsRequest(waiting, idle), platform::HttpsOutcome::failed);
    took = elapsedSince(start);
    EXPECT_EQ(idle.events, (std::vector<std::string>{"error 12002"}));
    EXPECT_GE(took.count(), 1450);
    EXPECT_LT(took.count(), 1500 + kTimeOutSlackMs);
}

// An answer past the bound ends like a broken receive instead of growing
// without end; its status is still reported.
TEST_F(HttpsClient, AnAnswerBeyondItsBoundEndsAsAFailedReceive) {
    testsupport::HttpsStandIn standIn(root_.path() / "stand-in");
    // One byte more than the default allows, the smallest body that must fail.
    const std::string big(platform::kDefaultMaxAnswerBytes + 1, 'x');
    // The three sends below take these answers in turn, so their order must match over, under and
    // huge.
    standIn.script({answer(200, std::string(2000, 'a')), answer(200, std::string(1000, 'b')), answer(200, big)});
    auto request = requestTo(standIn.port());
    request.caFile = standIn.caFile().string();
    // Lies between the first two bodies: 2000 bytes must fail and 1000 must pass.
    request.maxAnswerBytes = 1500;
    Collected over, under, huge;
    EXPECT_EQ(platform::sendHttpsRequest(request, over), platform::HttpsOutcome::failed);
    EXPECT_EQ(over.events, (std::vector<std::string>{"headers 200", "error 12030"}));
    // Data may have been handed over before the bound was hit, so a failed request can leave part
    // of a body behind; the caller must not take it for the whole.
    EXPECT_LT(over.body.size(), 1500u);
    EXPECT_EQ(platform::sendHttpsRequest(request, under), platform::HttpsOutcome::completed);
    EXPECT_EQ(under.body.size(), 1000u);
    // Taken from a fresh request, so the last send also checks that an untouched request carries
    // the default bound.
    request.maxAnswerBytes = platform::HttpsRequest().maxAnswerBytes;
    EXPECT_EQ(platform::sendHttpsRequest(request, huge), platform::HttpsOutcome::failed);
    EXPECT_EQ(huge.events, (std::vector<std::string>{"headers 200", "error 12030"}));
    EXPECT_LE(huge.body.size(), platform::kDefaultMaxAnswerBytes);
}

// An exception of the caller's handler never unwinds through libcurl: the
// request fails instead.
TEST_F(HttpsClient, AnExceptionInAnEventHandlerFailsTheRequest) {
    // Overrides onData alone, so the headers event is still recorded and shows how far the request
    // came before the exception.
    struct Throwing : Collected {
        bool onData(const char*, std::size_t) override { throw std::bad_alloc(); }
    };
    testsupport::HttpsStandIn standIn(root_.path() / "stand-in");
    standIn.script({answer(200, "body")});
    auto request = requestTo(standIn.port());
    request.caFile = standIn.caFile().string();
    Throwing got;
    EXPECT_EQ(platform::sendHttpsRequest(request, got), platform::HttpsOutcome::failed);
    // The failure is reported through the same handler object that threw, after its headers event.
    EXPECT_EQ(got.events, (std::vector<std::string>{"headers 200", "error 12004"}));
}

// A TLS server that speaks nothing newer than TLS 1.1, for one connection.
class OldTlsServer {
public:
    explicit OldTlsServer(const testsupport::TestCertificate& cert)  {
        ctx_.reset(SSL_CTX_new(TLS_server_method()));
        // At its usual security levels OpenSSL refuses protocols this old whatever versions are
        // allowed. Without level 0 the handshake would fail on the server's side, and the test
        // would pass without proving anything about the client.
        SSL_CTX_set_security_level(ctx_.get(), 0);
        SSL_CTX_set_min_proto_version(ctx_.get(), TLS1_VERSION);
        SSL_CTX_set_max_proto_version(ctx_.get(), TLS1_1_VERSION);
        SSL_CTX_set_cipher_list(ctx_.get(), "DEFAULT:@SECLEVEL=0");
        SSL_CTX_use_certificate_chain_file(ctx_.get(), cert.certificate.c_str());
        SSL_CTX_use_PrivateKey_file(ctx_.get(), cert.key.c_str(), SSL_FILETYPE_PEM);
        // Started last, because the thread uses ctx_ and listener_ at once.
        thread_ = std::thread([this] {
            testsupport::UniqueFd client(::accept(listener_.fd.get(), nullptr, nullptr));
            if (!client) return;
            const std::unique_ptr<SSL, decltype(&SSL_free)> ssl(SSL_new(ctx_.get()), &SSL_free);
            SSL_set_fd(ssl.get(), client.get());
            // The expected way out: a client that insists on TLS 1.2 breaks off the handshake. The
            // reply below is there so that a client that does connect gets a valid answer and is
            // noticed.
            if (SSL_accept(ssl.get()) != 1) return;
            char buffer[4096];
            SSL_read(ssl.get(), buffer, sizeof buffer);
            const std::string reply = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok";
            SSL_write(ssl.get(), reply.data(), static_cast<int>(reply.size()));
            SSL_shutdown(ssl.get());
        });
    }
    // Shutting the listening socket down wakes a thread still blocked in accept; without that,
    // join could wait forever. The join comes before the members are destroyed, as the thread uses
    // them.
    ~OldTlsServer() {
        ::shutdown(listener_.fd.get(), SHUT_RDWR);
        thread_.join();
    }
    int port() const { return listener_.port; }

private:
    SilentListener listener_;
    std::unique_ptr<SSL_CTX, decltype(&SSL_CTX_free)> ctx_{nullptr, &SSL_CTX_free};
    std::thread thread_;
};

// Even where the system's OpenSSL configuration allows TLS 1.0 and 1.1, no
// request goes out over them.
TEST_F(HttpsClient, NoConnectionIsMadeBelowTls12) {
    const auto conf = root_.path() / "openssl-legacy.cnf";
    // The stream is a temporary, so the file is flushed and closed at the end of this statement,
    // before OpenSSL can read it.
    std::ofstream(conf) << "openssl_conf = conf\n[conf]\nssl_conf = ssl\n[ssl]\nsystem_default = sys\n"
                           "[sys]\nMinProtocol = TLSv1\nCipherString = DEFAULT@SECLEVEL=0\n";
    testsupport::ScopedEnv env;
    env.set("OPENSSL_CONF", conf.string());
    const auto cert = testsupport::makeTestCertificate(root_.path(), "old-tls", {testsupport::kStandInHost});
    // A fresh process reads the configuration when OpenSSL starts.
    EXPECT_EXIT(
        {
            OldTlsServer server(cert);
            auto request = requestTo(server.port());
            request.caFile = cert.certificate.string();
            Collected got;
            CHILD_CHECK(platform::sendHttpsRequest(request, got) == platform::HttpsOutcome::failed);
            CHILD_CHECK(!got.events.empty() && got.events.back() == "error 12175");
            CHILD_CHECK(got.body.empty());
            std::_Exit(0);
        },
        ::testing::ExitedWithCode(0), "");
}

}  // namespace

namespace {

// Requests of one process share what a system HTTP stack keeps: the trusted
// certificates, read once, and the TLS sessions of earlier connections.
class HttpsProcessTls : public testsupport::HermeticTest {
protected:
    platform::HttpsRequest requestFor(const std::string& host, const std::filesystem::path& caFile) const {
        auto r = requestTo(standIn_.port());
        r.host = host;
        r.connectTo = {host + ":443:127.0.0.1:" + std::to_string(standIn_.port())};
        r.caFile = caFile.string();
        return r;
    }
    // Returns the events alone; the outcome and the body are dropped, so callers judge a request
    // by its events.
    std::vector<std::string> send(const platform::HttpsRequest& r) {
        Collected got;
        platform::sendHttpsRequest(r, got);
        return got.events;
    }

    // One server for all requests of a test: a session can be resumed only with the server that
    // issued it.
    testsupport::HttpsStandIn standIn_{root_.path() / "stand-in"};
    const std::vector<std::string> ok_{"headers 200", "complete"};
};

TEST_F(HttpsProcessTls, TheTrustedCertificatesAreReadOnceAndEachRequestResumesTheSession) {
    // Set up before the first request, so that the first read of the file is counted too.
    testsupport::FileOpenCounter caFileOpens(standIn_.caFile());
    const auto r = requestFor(testsupport::kStandInHost, standIn_.caFile());
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(send(r), ok_) << i;
        // Stays at 1 in all three rounds: the first request reads the file and the later ones must
        // not open it again.
        EXPECT_EQ(caFileOpens.opens(), 1) << i;
    }
    const auto received = standIn_.received();
    ASSERT_EQ(received.size(), 3u);
    // The first connection has no earlier session to resume, so it needs a full handshake.
    EXPECT_FALSE(received[0].tlsResumed);
    EXPECT_TRUE(received[1].tlsResumed);
    EXPECT_TRUE(received[2].tlsResumed);
    // Each request still has a connection of its own.
    EXPECT_NE(received[1].header("REMOTE_PORT"), received[0].header("REMOTE_PORT"));
    // A different client port means a different TCP connection, so the saving comes from the TLS
    // session and not from a reused connection.
    EXPECT_NE(received[2].header("REMOTE_PORT"), received[1].header("REMOTE_PORT"));
}

TEST_F(HttpsProcessTls, ASessionIsResumedOnlyUnderTheTrustAndNameThatVerifiedIt) {
    const auto other = testsupport::makeTestCertificate(root_.path() / "other", "other", {testsupport::kStandInHost});
    const std::filesystem::path rewritten = root_.path() / "rewritten.crt";
    // Starts as an exact copy, so the first request under this path succeeds and leaves a session
    // behind.
    std::filesystem::copy_file(standIn_.caFile(), rewritten);
    struct Case {
        const char* name;
        std::string host;
        std::filesystem::path caFile;
        std::vector<std::string> events;
    };
    const std::vector<Case> cases = {
        {"another CA file", testsupport::kStandInHost, other.certificate, {"secure 8", "error 12175"}},
        {"another host name", "other.test.invalid", standIn_.caFile(), {"secure 16", "error 12175"}},
        {"a CA file that is missing", testsupport::kStandInHost, root_.path() / "missing.crt", {"error 12175"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A good request goes first in each round so that a session exists that could be resumed
        // wrongly. Resuming skips the certificate check, so a session shared too widely would turn
        // the expected failure into a success.
        ASSERT_EQ(send(requestFor(testsupport::kStandInHost, standIn_.caFile())), ok_);
        EXPECT_EQ(send(requestFor(c.host, c.caFile)), c.events);
    }
    // A CA file rewritten in place is read again, and the sessions made under
    // what it said before are not resumed.
    ASSERT_EQ(send(requestFor(testsupport::kStandInHost, rewritten)), ok_);
    // The path stays the same and the content changes, so trust remembered by path alone would
    // still accept the server.
    testsupport::writeFile(rewritten, testsupport::readFile(other.certificate));
    EXPECT_EQ(send(requestFor(testsupport::kStandInHost, rewritten)),
              (std::vector<std::string>{"secure 8", "error 12175"}));
}

TEST_F(HttpsProcessTls, TheTrustOfACaFileThatWasRewrittenIsReleased) {
    const std::filesystem::path caFile = root_.path() / "rewritten.crt";
    const std::string certificate = testsupport::readFile(standIn_.caFile());
    testsupport::writeFile(caFile, certificate);
    ASSERT_EQ(send(requestFor(testsupport::kStandInHost, caFile)), ok_);
    // Counted after the first request, so the set for this file is already included. If the old
    // sets stayed, the five rewrites would raise the count by five.
    const std::size_t kept = platform::curl_backend::keptTrustSets();
    for (int i = 1; i <= 5; ++i) {
        // Another size each time, so the rewrite is seen whatever the clock's grain.
        testsupport::writeFile(caFile, certificate + std::string(i, '\n'));
        // The added line feeds, one to five of them, change the size but not the certificate, so
        // the request still succeeds.
        ASSERT_EQ(send(requestFor(testsupport::kStandInHost, caFile)), ok_) << i;
    }
    EXPECT_EQ(platform::curl_backend::keptTrustSets(), kept);
}

}  // namespace
