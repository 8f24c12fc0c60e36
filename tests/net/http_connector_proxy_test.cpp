#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <atomic>
#include <thread>

#include "api/request_data.h"
#include "api/tev_lib_impl.h"
#include "net/http_connector.h"
#include "net/http_status_mapping.h"
#include "net/https_test_support.h"
#include "net/tev_lib_helper.h"
#include "support/challenge_proxy.h"
#include "support/raw_http_server.h"
#include "support/tinyproxy_fixture.h"
#include "support/unique_fd.h"
#include "tevlib.h"

namespace {

using ::testing::Contains;
using testsupport::answer;

constexpr const wchar_t* kServer = L"https://ids.test.invalid";

// Fixture for sends through a proxy: proxy_ keeps the tinyproxy object alive until the test ends,
// and text_ holds the response text of the last send.
class ThroughProxy : public nettest::TransportTest {
protected:
    // Starts tinyproxy and makes it the user's proxy; false when it is not installed.
    bool useTinyproxy(const std::optional<testsupport::Tinyproxy::Credentials>& auth = std::nullopt) {
        auto started = testsupport::Tinyproxy::start(root_.path() / "proxy", auth);
        if (!started) return false;
        proxy_.emplace(std::move(*started));
        env_.set("https_proxy", "http://" + proxy_->address());
        return true;
    }
    // Each send has a new connector, so credentials do not carry over from an earlier one. Without
    // a user name none are set, and a challenge then cannot be answered. The marker in text_ tells
    // a text that was written from one left alone.
    int send(const std::string& user = "", const std::string& password = "") {
        HTTPConnector connector;
        if (!user.empty()) connector.setHttpProxyCredentials(user, password);
        text_ = L"untouched";
        return connector.SendHTTPRequest(kServer, L"/tev/token/v1", L"POST", {}, L"a=b", nullptr, &text_);
    }
    // Counts messages that match as a whole. Tests use the number to tell how many sends or
    // challenges took place.
    int count(const std::string& message) const {
        const auto all = messages();
        return static_cast<int>(std::count(all.begin(), all.end(), message));
    }
    std::optional<testsupport::Tinyproxy> proxy_;
    std::wstring text_;
};

// Has to be a macro used in the test body: GTEST_SKIP returns from the function it stands in, so
// inside a helper it would leave only the helper and the test would go on.
#define REQUIRE_TINYPROXY(...) \
    if (!useTinyproxy(__VA_ARGS__)) GTEST_SKIP() << testsupport::kTinyproxyPath << " is not installed"

// Negotiate is authenticated with the stored user name and password: through
// the next offered scheme that takes them, and as Negotiate only when the
// proxy offers nothing else.
TEST_F(ThroughProxy, AProxyOfferingNegotiateIsAnsweredWithTheCredentials) {
    const std::string basic = "Basic dXNlcjpwYTU1d29yZA==";  // user:pa55word
    struct Case {
        std::vector<std::string> challenges;
        const char* sentScheme;  // the scheme of the credentials' Proxy-Authorization, or "" for none
        int result;
    };
    // In the second case Basic is offered as well, but NTLM is picked and the send ends in 191. So
    // the result depends on which scheme is chosen, not only on what the proxy would accept.
    const Case cases[] = {
        {{"Negotiate", "Basic realm=\"corp\""}, "Basic", 0},
        {{"Negotiate", "NTLM", "Basic realm=\"corp\""}, "NTLM", 191},
        {{"Negotiate", "Digest realm=\"corp\", nonce=\"abc\", qop=\"auth\""}, "Digest", 191},
        {{"Negotiate"}, "", 191},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.challenges.size() > 1 ? c.challenges[1] : c.challenges[0]);
        standIn_.reset();
        standIn().script({answer(200, "through")});
        testsupport::ChallengeProxy proxy(c.challenges, basic, standIn().port());
        env_.set("https_proxy", "http://127.0.0.1:" + std::to_string(proxy.port()));
        EXPECT_EQ(send("user", "pa55word"), c.result);
        if (c.result == 0) {
            EXPECT_EQ(text_, L"through");
        }
        const auto sent = proxy.authorizations();
        // One send without credentials and at least one after the challenge; the loop below starts
        // at the second.
        ASSERT_GE(sent.size(), 2u);
        EXPECT_EQ(sent[0], "");  // the first send carries no credentials
        std::vector<std::string> schemes;
        for (std::size_t i = 1; i < sent.size(); ++i)
            if (!sent[i].empty()) schemes.push_back(sent[i].substr(0, sent[i].find(' ')));
        if (*c.sentScheme) {
            EXPECT_THAT(schemes, Contains(c.sentScheme));
        }
        // None of the other password schemes may have been sent. With Negotiate alone sentScheme
        // is empty, so all three are ruled out.
        for (const char* password : {"Basic", "NTLM", "Digest"})
            if (std::string(password) != c.sentScheme) {
                EXPECT_THAT(schemes, ::testing::Not(Contains(password)));
            }
    }
}

TEST_F(ThroughProxy, ARequestTunnelsThroughTheUsersProxy) {
    standIn().script({answer(200, "via proxy")});
    REQUIRE_TINYPROXY();
    EXPECT_EQ(send(), 0);
    EXPECT_EQ(text_, L"via proxy");
    EXPECT_EQ(standIn().received().size(), 1u);
    EXPECT_NE(proxy_->log().find("CONNECT 127.0.0.1:" + std::to_string(standIn().port())), std::string::npos);
    EXPECT_THAT(messages("INFO"), Contains("setting proxy url in http session"));
}

// A proxy that refuses the tunnel answers in the server's place, with the
// status it gave, even when a header line of its answer begins "HTTP/".
TEST_F(ThroughProxy, AProxysRefusalIsItsStatusNotASuccess) {
    // Started although nothing may arrive: the last check needs a server that could have received
    // the request.
    standIn();
    testsupport::RawHttpServer proxy("HTTP/1.1 429\nHTTP/:\n\n", false);
    env_.set("https_proxy", "http://127.0.0.1:" + std::to_string(proxy.port()));
    EXPECT_EQ(send(), 429);
    EXPECT_EQ(count("HTTP Request Status code 429."), 1);
    EXPECT_TRUE(standIn().received().empty());
}

// With no user name to answer with, the first 407 is final and gives 190. The number 191 is kept
// for credentials that were tried and refused.
TEST_F(ThroughProxy, AChallengeWithoutCredentialsIsProxyAuthenticationRequired) {
    standIn();
    REQUIRE_TINYPROXY(testsupport::Tinyproxy::Credentials{"user", "password"});
    EXPECT_EQ(send(), 190);
    EXPECT_EQ(mapHttpStatusToErrorCode(190), TEV_ERROR_AUTH_PROXY_REQUIRED);
    EXPECT_EQ(count("HTTP Request Status code:407. The proxy requires authentication."), 1);
    EXPECT_TRUE(standIn().received().empty());
}

TEST_F(ThroughProxy, TheRightCredentialsAnswerTheChallengeOnASecondSend) {
    standIn().script({answer(200, "authenticated")});
    REQUIRE_TINYPROXY(testsupport::Tinyproxy::Credentials{"user", "pa55word"});
    EXPECT_EQ(send("user", "pa55word"), 0);
    EXPECT_EQ(text_, L"authenticated");
    EXPECT_EQ(count("Using user name and password provided for proxy authentication."), 1);
    EXPECT_EQ(count("Received WINHTTP_CALLBACK_STATUS_SENDREQUEST_COMPLETE"), 2);
    EXPECT_EQ(count("HTTP Request Status code:407. The proxy requires authentication."), 1);
    EXPECT_EQ(count("HTTP Request Status code 200."), 1);
    EXPECT_EQ(standIn().received().size(), 1u);
    EXPECT_FALSE(anyLineContains("pa55word"));
}

TEST_F(ThroughProxy, WrongCredentialsAreRefusedOnceAndNotTriedAgain) {
    standIn();
    // tinyproxy refuses wrong credentials with 401, which counts as the proxy's 407.
    REQUIRE_TINYPROXY(testsupport::Tinyproxy::Credentials{"user", "password"});
    EXPECT_EQ(send("user", "wrong"), 191);
    EXPECT_EQ(mapHttpStatusToErrorCode(191), TEV_ERROR_AUTH_PROXY_FAILED);
    // One for the send without credentials and one for the send with the wrong ones. A third would
    // mean they had been tried again.
    EXPECT_EQ(count("HTTP Request Status code:407. The proxy requires authentication."), 2);
    EXPECT_EQ(count("Received WINHTTP_CALLBACK_STATUS_SENDREQUEST_COMPLETE"), 2);
    EXPECT_TRUE(standIn().received().empty());
}

TEST_F(ThroughProxy, ARequestUsesTheSessionsPairAndRemembersItAfterSuccess) {
    standIn().script({answer(200, "{}")});
    REQUIRE_TINYPROXY(testsupport::Tinyproxy::Credentials{"user", "pa55word"});
    TEVLibImpl impl;
    TEVRef ref = impl.createRef(nullptr, 1);
    ASSERT_EQ(impl.setProxyCredentialsInTEVLibSession(ref, "user", "pa55word", true), 0);
    RequestData request;
    // The credentials were stored for the session behind ref, so the request must carry that ref
    // for them to be found.
    request.tevRef = ref;
    std::wstring response;
    EXPECT_EQ(TEVLibHelper().SendHTTPRequest(request, kServer, L"/tev/token/v1", L"POST", {}, L"", response),
              USER_AUTH_SUCCESS);
    std::string user, password;
    // Read through a new helper, so the pair comes from the local store and not from the object
    // that sent the request.
    EXPECT_TRUE(TEVLibHelper().getProxyCredentialsFromLocalStore(user, password));
    EXPECT_EQ(user, "user");
    EXPECT_EQ(password, "pa55word");
    EXPECT_THAT(messages("INFO"),
                Contains("Authproxy credentials set successfully in SendHTTPRequest in TEVLibHelper"));
    EXPECT_FALSE(anyLineContains("pa55word"));
    impl.releaseRef(&ref);
}

// A proxy that challenges the first connection and drops the second.
class ChallengeThenDrop {
public:
    // Binds to port 0, so the system picks a free port, which getsockname then reports. If a step
    // fails, port_ stays 0, and the test checks for that before it sends.
    ChallengeThenDrop() {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (::bind(listener_.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
            ::listen(listener_.get(), 4) == 0 &&
            ::getsockname(listener_.get(), reinterpret_cast<sockaddr*>(&address), &length) == 0)
            port_ = ntohs(address.sin_port);
        thread_ = std::thread([this] { serve(); });
    }
    // The thread must be joined before the members go, since serve uses the listener and the
    // counters. An idle serve sees the flag after its current poll, within about 50 ms.
    ~ChallengeThenDrop() {
        stop_ = true;
        thread_.join();
    }
    int port() const { return port_; }
    int connections() const { return connections_; }

private:
    void serve() {
        // Ends after two connections, on stop, or after 200 polls of 50 ms without a client, about
        // 10 seconds, so the thread does not wait forever for a retry that never comes.
        for (int waited = 0; !stop_ && waited < 10000 && connections_ < 2;) {
            pollfd p{listener_.get(), POLLIN, 0};
            if (::poll(&p, 1, 50) <= 0) {
                waited += 50;
                continue;
            }
            // Closed at the end of each pass. For the second connection that close is the drop, as
            // nothing has been sent on it.
            testsupport::UniqueFd client(::accept(listener_.get(), nullptr, nullptr));
            if (!client) continue;
            std::string request;
            char buf[1024];
            // Reads up to the blank line that ends the header. Closing a socket with unread data
            // can reset the connection, and the challenge could be lost with it.
            for (ssize_t n; request.find("\r\n\r\n") == std::string::npos &&
                            (n = ::recv(client.get(), buf, sizeof buf, 0)) > 0;)
                request.append(buf, static_cast<std::size_t>(n));
            if (++connections_ == 1) {
                // The empty body and "Connection: close" end this exchange, so the retry has to
                // open a second connection, which is the one that gets dropped.
                const std::string challenge =
                    "HTTP/1.1 407 Proxy Authentication Required\r\nProxy-Authenticate: Basic realm=\"t\"\r\n"
                    "Content-Length: 0\r\nConnection: close\r\n\r\n";
                ::send(client.get(), challenge.data(), challenge.size(), MSG_NOSIGNAL);
            }
        }
    }
    testsupport::UniqueFd listener_{::socket(AF_INET, SOCK_STREAM, 0)};
    int port_ = 0;
    // Atomic, like the counter below, because the test's thread and the serving thread use both at
    // the same time.
    std::atomic<bool> stop_{false};
    std::atomic<int> connections_{0};
    std::thread thread_;
};

TEST_F(ThroughProxy, ARetryThatFailsReportsItsOwnFailure) {
    ChallengeThenDrop proxy;
    ASSERT_NE(proxy.port(), 0);
    env_.set("https_proxy", "127.0.0.1:" + std::to_string(proxy.port()));
    // 68 is the transport failure of the second send; 190 or 191 would mean that the challenge had
    // been kept as the result.
    EXPECT_EQ(send("user", "pw"), 68);
    EXPECT_EQ(proxy.connections(), 2);
}

}  // namespace
