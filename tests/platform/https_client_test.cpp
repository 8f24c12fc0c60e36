#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <chrono>
#include <string>
#include <vector>

#include "platform/https_client.h"
#include "platform/proxy_settings.h"
#include "support/file_open_counter.h"
#include "support/https_stand_in.h"
#include "support/raw_http_server.h"
#include "support/scoped_env.h"
#include "support/test_root.h"
#include "support/unique_fd.h"

namespace {

using testsupport::answer;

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
struct SilentListener {
    testsupport::UniqueFd fd{::socket(AF_INET, SOCK_STREAM, 0)};
    int port = 0;
    SilentListener() {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (::bind(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
            ::listen(fd.get(), 4) == 0 && ::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&address), &length) == 0)
            port = ntohs(address.sin_port);
    }
};

platform::HttpsRequest requestTo(int port) {
    platform::HttpsRequest r;
    r.host = testsupport::kStandInHost;
    r.verb = "GET";
    r.path = "/a b";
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
    EXPECT_EQ(standIn.received().at(0).target, "/a%20b");
}

TEST_F(HttpsClient, AHandshakeThatNeverComesIsATimeOut) {
    SilentListener silent;
    ASSERT_NE(silent.port, 0);
    auto request = requestTo(silent.port);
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
    EXPECT_EQ(platform::sendHttpsRequest(request, got, [] { return true; }), platform::HttpsOutcome::cancelled);
    EXPECT_TRUE(got.events.empty());
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
}

TEST_F(HttpsClient, ProxyChallengesNameTheirSchemes) {
    std::uint32_t schemes = 0;
    EXPECT_TRUE(platform::proxyAuthSchemesOffered(
        "HTTP/1.0 407 Proxy Authentication Required\r\nProxy-Authenticate: Basic realm=\"x\"\r\n"
        "proxy-authenticate: NTLM\r\n\r\n",
        schemes));
    EXPECT_EQ(schemes, platform::kHttpAuthBasic | platform::kHttpAuthNtlm);
    EXPECT_TRUE(platform::proxyAuthSchemesOffered(
        "HTTP/1.0 401 Unauthorized\r\nWWW-Authenticate: Basic realm=\"Tinyproxy\"\r\n\r\n", schemes));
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
    testsupport::RawHttpServer server("HTTP/1.1 503 Busy\r\nContent-Length: 100\r\n\r\n", false);
    platform::HttpsRequest r = requestTo(server.port());
    r.tls = false;
    r.port = 80;
    r.connectTo = {std::string(testsupport::kStandInHost) + ":80:127.0.0.1:" + std::to_string(server.port())};
    Collected seen;
    EXPECT_EQ(platform::sendHttpsRequest(r, seen), platform::HttpsOutcome::failed);
    ASSERT_EQ(seen.events.size(), 2u);
    EXPECT_EQ(seen.events[0], "headers 503");
    EXPECT_EQ(seen.events[1].rfind("error ", 0), 0u);
    EXPECT_EQ(seen.body, "");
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
    std::vector<std::string> send(const platform::HttpsRequest& r) {
        Collected got;
        platform::sendHttpsRequest(r, got);
        return got.events;
    }

    testsupport::HttpsStandIn standIn_{root_.path() / "stand-in"};
    const std::vector<std::string> ok_{"headers 200", "complete"};
};

TEST_F(HttpsProcessTls, TheTrustedCertificatesAreReadOnceAndEachRequestResumesTheSession) {
    testsupport::FileOpenCounter caFileOpens(standIn_.caFile());
    const auto r = requestFor(testsupport::kStandInHost, standIn_.caFile());
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(send(r), ok_) << i;
        EXPECT_EQ(caFileOpens.opens(), 1) << i;
    }
    const auto received = standIn_.received();
    ASSERT_EQ(received.size(), 3u);
    EXPECT_FALSE(received[0].tlsResumed);
    EXPECT_TRUE(received[1].tlsResumed);
    EXPECT_TRUE(received[2].tlsResumed);
    // Each request still has a connection of its own.
    EXPECT_NE(received[1].header("REMOTE_PORT"), received[0].header("REMOTE_PORT"));
    EXPECT_NE(received[2].header("REMOTE_PORT"), received[1].header("REMOTE_PORT"));
}

TEST_F(HttpsProcessTls, ASessionIsResumedOnlyUnderTheTrustAndNameThatVerifiedIt) {
    const auto other = testsupport::makeTestCertificate(root_.path() / "other", "other", {testsupport::kStandInHost});
    const std::filesystem::path rewritten = root_.path() / "rewritten.crt";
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
        ASSERT_EQ(send(requestFor(testsupport::kStandInHost, standIn_.caFile())), ok_);
        EXPECT_EQ(send(requestFor(c.host, c.caFile)), c.events);
    }
    // A CA file rewritten in place is read again, and the sessions made under
    // what it said before are not resumed.
    ASSERT_EQ(send(requestFor(testsupport::kStandInHost, rewritten)), ok_);
    testsupport::writeFile(rewritten, testsupport::readFile(other.certificate));
    EXPECT_EQ(send(requestFor(testsupport::kStandInHost, rewritten)),
              (std::vector<std::string>{"secure 8", "error 12175"}));
}

}  // namespace
