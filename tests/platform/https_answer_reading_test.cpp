// Answers a proxy, a load balancer or a faulty server may send, each once from
// the server and once as a proxy's answer to CONNECT: the status reported is
// the one libcurl read, the header block holds the lines libcurl took for the
// answer's, and the events come in their order.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/https_client.h"
#include "support/https_stand_in.h"
#include "support/raw_http_server.h"
#include "support/test_root.h"

namespace {

struct Recorded : platform::HttpsEvents {
    std::vector<std::string> events;
    std::string block;
    void onHeaders(std::uint32_t status, const std::string& headerBlock) override {
        events.push_back("headers " + std::to_string(status));
        block = headerBlock;
    }
    bool onData(const char* data, std::size_t size) override {
        if (events.empty() || events.back().rfind("data ", 0) != 0) events.push_back("data ");
        events.back().append(data, size);
        return true;
    }
    void onComplete() override { events.push_back("complete"); }
    void onSecureFailure(std::uint32_t flags) override { events.push_back("secure " + std::to_string(flags)); }
    void onRequestError(platform::ErrorCode error) override { events.push_back("error " + std::to_string(error)); }
};

using Events = std::vector<std::string>;

struct Answer {
    const char* name;
    std::string bytes;
    Events direct;  // answered by the server to a plain request
    Events viaProxy;  // answered by the proxy to CONNECT
    std::string block;  // the header block reported, in either case
};

std::vector<Answer> answers() {
    return {
        {"429 with a header line that begins HTTP/",
         "HTTP/1.1 429 Too Many Requests\r\nHTTP/x: 1\r\nRetry-After: 5\r\n\r\n",
         {"headers 429", "complete"},
         {"headers 429", "complete"},
         "HTTP/1.1 429 Too Many Requests\r\nHTTP/x: 1\r\nRetry-After: 5\r\n\r\n"},
        {"429 with bare line feeds and an HTTP/ header", "HTTP/1.1 429\nHTTP/:\n\n",
         {"headers 429", "complete"},
         {"headers 429", "complete"},
         "HTTP/1.1 429\r\nHTTP/:\r\n\r\n"},
        {"a header line that reads like a status line",
         "HTTP/1.1 503 Busy\r\nHTTP/1.1 200: OK\r\nContent-Length: 2\r\n\r\nhi",
         {"headers 503", "data hi", "complete"},
         // libcurl takes the proxy's second line for its status: the tunnel is
         // up, and the server behind it speaks no TLS.
         {"error 12175"},
         "HTTP/1.1 503 Busy\r\nHTTP/1.1 200: OK\r\nContent-Length: 2\r\n\r\n"},
        {"a status line with two blanks", "HTTP/1.0  401 a\r\nContent-Length: 2\r\n\r\nhi",
         {"headers 401", "data hi", "complete"},
         {"headers 407", "complete"},
         "HTTP/1.0  401 a\r\nContent-Length: 2\r\n\r\n"},
        {"a status line in lower case", "http/1.1 429 x\r\nContent-Length: 2\r\n\r\nhi",
         {"headers 200", "data hi", "complete"},
         {"error 12030"},
         "http/1.1 429 x\r\nContent-Length: 2\r\n\r\n"},
        {"a status line without a number", "HTTP/OK\r\nContent-Length: 2\r\n\r\nhi",
         {"headers 200", "data hi", "complete"},
         {"error 12030"},
         "HTTP/OK\r\nContent-Length: 2\r\n\r\n"},
        {"a line that begins with CR ends the block", "HTTP/1.1 403 No\r\nContent-Length: 2\r\n\rX\r\nhi",
         {"headers 403", "data hi", "complete"},
         {"headers 403", "complete"},
         "HTTP/1.1 403 No\r\nContent-Length: 2\r\n\r\n"},
        {"100-continue before the answer",
         "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 503 Busy\r\nContent-Length: 2\r\n\r\nhi",
         {"headers 503", "data hi", "complete"},
         // libcurl takes no interim answer to CONNECT.
         {"error 12030"},
         "HTTP/1.1 503 Busy\r\nContent-Length: 2\r\n\r\n"},
        {"lines before the status line", "X\r\nY:\nHTTP/1.0 401 n:\n\n",
         // libcurl refuses a server's first line that is no status line as
         // HTTP/0.9; a proxy's lines before its status line it passes over.
         {"error 12005"},
         {"headers 407", "complete"},
         "HTTP/1.0 401 n:\r\n\r\n"},
        {"a switch of protocols nobody asked for", "HTTP/1.1 101 Switching Protocols\r\n\r\nhello",
         {"error 12152"},
         {"error 12152"},
         ""},
    };
}

platform::HttpsRequest plainRequestTo(int port) {
    platform::HttpsRequest r;
    r.host = testsupport::kStandInHost;
    r.verb = "GET";
    r.path = "/";
    r.tls = false;
    r.port = 80;
    r.connectTo = {std::string(testsupport::kStandInHost) + ":80:127.0.0.1:" + std::to_string(port)};
    return r;
}

platform::HttpsRequest requestThroughProxy(int proxyPort) {
    platform::HttpsRequest r;
    r.host = testsupport::kStandInHost;
    r.verb = "GET";
    r.path = "/";
    r.namedProxy = "127.0.0.1:" + std::to_string(proxyPort);
    return r;
}

class HttpsAnswerReading : public testsupport::HermeticTest {};

TEST_F(HttpsAnswerReading, StatusHeadersAndEventsAreThoseLibcurlRead) {
    for (const Answer& a : answers()) {
        SCOPED_TRACE(a.name);
        for (const bool proxied : {false, true}) {
            SCOPED_TRACE(proxied ? "through a proxy's CONNECT" : "from the server");
            testsupport::RawHttpServer server(a.bytes, false);
            Recorded got;
            platform::sendHttpsRequest(proxied ? requestThroughProxy(server.port()) : plainRequestTo(server.port()),
                                       got);
            EXPECT_EQ(got.events, proxied ? a.viaProxy : a.direct);
            if (!got.events.empty() && got.events.front().rfind("headers ", 0) == 0) {
                EXPECT_EQ(got.block, a.block);
            }
        }
    }
}

}  // namespace
