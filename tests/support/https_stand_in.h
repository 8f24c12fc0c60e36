// An HTTPS identity-service stand-in in the process that starts it: a TLS server on
// 127.0.0.1 with a key and self-signed certificate made for the test host name,
// answering with scripted statuses, headers and bodies (or through a responder
// that looks at each request) and recording every request it received. Requests
// of the library reach it through the connect-to setting, and its certificate
// is trusted through the CA-file setting (see routeLibraryHere()). It needs
// nothing of the library, so programs other than the tests can run it too.
#pragma once

#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "support/scoped_env.h"

namespace httplib {
class SSLServer;
}

namespace testsupport {

inline constexpr const char* kStandInHost = "ids.test.invalid";

// A key and a self-signed certificate for the names given, as PEM files in `folder`.
struct TestCertificate {
    std::filesystem::path certificate;
    std::filesystem::path key;
};
TestCertificate makeTestCertificate(const std::filesystem::path& folder, const std::string& stem,
                                    const std::vector<std::string>& dnsNames);

struct ScriptedAnswer {
    int status = 200;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    // Runs on the server's thread before the answer goes out (a request made
    // while another is in progress, say).
    std::function<void()> whileAnswering;
};

inline ScriptedAnswer answer(int status, std::string body = {},
                             std::vector<std::pair<std::string, std::string>> headers = {}) {
    ScriptedAnswer a;
    a.status = status;
    a.body = std::move(body);
    a.headers = std::move(headers);
    return a;
}

struct ReceivedRequest {
    std::string method;
    std::string target;  // path and query as sent
    std::multimap<std::string, std::string> headers;  // names as sent
    std::string body;
    std::int64_t receivedAtMillis = 0;  // the platform clock when it arrived
    bool tlsResumed = false;            // its connection resumed an earlier TLS session
    std::string tlsGroup;               // the key exchange group its connection negotiated

    // The first value of a header (names compared without case), or "" when absent.
    std::string header(const std::string& name) const;
    bool hasHeader(const std::string& name) const;
};

// Answers a request by what it asks.
using Responder = std::function<ScriptedAnswer(const ReceivedRequest&)>;
// Milliseconds since 1970 that each received request is stamped with.
using Clock = std::int64_t (*)();

// How much load the stand-in takes. The packaged server listens with a
// backlog of 5, without TCP_NODELAY and with a thread per core: enough for
// tests, too little for a benchmark. 0 keeps the server's default.
struct StandInCapacity {
    int backlog = 0;
    bool noDelay = false;
    int threads = 0;
};

class HttpsStandIn {
public:
    // Listens on a free port of 127.0.0.1, with its files in `folder`, under a
    // certificate for `host` (or for every name of `hosts`).
    explicit HttpsStandIn(const std::filesystem::path& folder, const std::string& host = kStandInHost,
                          const StandInCapacity& capacity = {});
    HttpsStandIn(const std::filesystem::path& folder, const std::vector<std::string>& hosts,
                 const StandInCapacity& capacity = {});
    ~HttpsStandIn();
    HttpsStandIn(const HttpsStandIn&) = delete;
    HttpsStandIn& operator=(const HttpsStandIn&) = delete;

    int port() const { return port_; }
    const std::filesystem::path& caFile() const { return cert_.certificate; }

    // Answers in this order; once they are used up, `fallback` (200 "{}").
    void script(std::vector<ScriptedAnswer> answers);
    void setFallback(ScriptedAnswer answer);
    // Answers every request through `responder` instead of the script; an
    // empty one puts the script back. It runs on a server thread outside the
    // stand-in's lock, so it may look at received().
    void setResponder(Responder responder);
    // The system clock unless set.
    void setClock(Clock clock);
    std::vector<ReceivedRequest> received() const;

    // Sets the library's settings so that `host`:443 reaches this server (ahead
    // of the routes already set) and its certificate is trusted, for as long as
    // `env` lives.
    void routeLibraryHere(ScopedEnv& env, const std::string& host = kStandInHost) const;

private:
    ScriptedAnswer next();

    TestCertificate cert_;
    std::unique_ptr<httplib::SSLServer> server_;
    std::thread thread_;
    int port_ = 0;
    mutable std::mutex lock_;
    std::deque<ScriptedAnswer> script_;
    ScriptedAnswer fallback_ = answer(200, "{}");
    Responder responder_;
    Clock clock_ = nullptr;
    std::vector<ReceivedRequest> received_;
};

// A loopback port nothing listens on (for refused connections).
int closedLoopbackPort();

}  // namespace testsupport
