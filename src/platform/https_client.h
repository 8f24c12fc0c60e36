// The HTTPS client: one request per call, sent and answered on the calling
// thread, its answer reported as events as it arrives. Requests use TLS with
// the server's certificate and name verified, unless the caller asks for plain
// HTTP to a server that speaks nothing else. Failures are reported with
// the request-error numbers of the HTTP stack the library was designed for, so
// the tables above this layer map them as designed.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/errors.h"

namespace platform {

// Request errors.
inline constexpr ErrorCode kHttpErrorTimeout = 12002;
inline constexpr ErrorCode kHttpErrorInternal = 12004;
inline constexpr ErrorCode kHttpErrorInvalidUrl = 12005;
inline constexpr ErrorCode kHttpErrorUnrecognizedScheme = 12006;
inline constexpr ErrorCode kHttpErrorNameNotResolved = 12007;
inline constexpr ErrorCode kHttpErrorCannotConnect = 12029;
inline constexpr ErrorCode kHttpErrorConnectionAborted = 12030;
inline constexpr ErrorCode kHttpErrorHeaderNotFound = 12150;
inline constexpr ErrorCode kHttpErrorInvalidServerResponse = 12152;
inline constexpr ErrorCode kHttpErrorRedirectFailed = 12156;
inline constexpr ErrorCode kHttpErrorSecureFailure = 12175;
// Automatic proxy discovery found nothing (see proxy_settings.h).
inline constexpr ErrorCode kHttpErrorAutoDetectionFailed = 12180;

// Why the server's certificate was refused: the flags of a secure failure.
inline constexpr std::uint32_t kSecureFailureRevocationUnchecked = 0x00000001;
inline constexpr std::uint32_t kSecureFailureInvalidCertificate = 0x00000002;
inline constexpr std::uint32_t kSecureFailureCertificateRevoked = 0x00000004;
inline constexpr std::uint32_t kSecureFailureUntrustedIssuer = 0x00000008;
inline constexpr std::uint32_t kSecureFailureNameMismatch = 0x00000010;
inline constexpr std::uint32_t kSecureFailureDateInvalid = 0x00000020;

// Authentication schemes, as a bit set.
inline constexpr std::uint32_t kHttpAuthBasic = 0x01;
inline constexpr std::uint32_t kHttpAuthNtlm = 0x02;
inline constexpr std::uint32_t kHttpAuthPassport = 0x04;
inline constexpr std::uint32_t kHttpAuthDigest = 0x08;
inline constexpr std::uint32_t kHttpAuthNegotiate = 0x10;

// Far above any identity-service answer.
inline constexpr std::size_t kDefaultMaxAnswerBytes = 16u * 1024u * 1024u;

struct HttpsRequest {
    // Where the request goes: a host name or address and a port. The URL is
    // https://host:port (http:// without `tls`) followed by the path.
    std::string host;
    std::uint16_t port = 443;
    bool tls = true;
    std::string verb;  // "POST", "GET", ...
    // The object path with its query, sent as given; bytes that cannot stand
    // in a request line (blanks, controls, non-ASCII) are percent-escaped.
    std::string path;
    // "Name: value" lines, sent in this order. Nothing else is added but Host,
    // Content-Length and what a proxy needs; in particular no Accept, Expect or
    // default Content-Type. A line, or the agent, holding a control character
    // other than a tab (see header_value.h) fails the request with request
    // error kErrorInvalidParameter before anything is sent.
    std::vector<std::string> headerLines;
    std::string body;
    // The client's name, sent to a proxy; the server gets the User-Agent line.
    std::string agent;
    // "host:port" of an HTTP proxy to tunnel through, or a list of entries
    // separated by ";" or blanks, each optionally "scheme=" prefixed: the first
    // entry for https or for every scheme is used. Empty: a direct connection,
    // whatever the environment says.
    std::string namedProxy;
    // Credentials for the proxy, with the one scheme (kHttpAuth*) to use; none
    // when the user name is empty. Negotiate is carried out with these
    // credentials through the next offered scheme that takes them (NTLM,
    // Digest, Basic), and as Negotiate only when the proxy offers no other.
    // Credentials holding a control character fail the request as a header
    // line holding one does.
    std::string proxyUser;
    std::string proxyPassword;
    std::uint32_t proxyAuthScheme = 0;
    // The schemes the proxy's challenge offered, when known (0: not known).
    std::uint32_t proxyAuthOffered = 0;
    // PEM file of the certificates to trust instead of the system's.
    std::string caFile;
    // "host:port:address:port" entries: a request for host:port connects to
    // address:port instead (the certificate is still checked for host).
    std::vector<std::string> connectTo;
    bool followRedirects = true;  // to https locations only
    // The connect time-out covers the connection up to a working TLS session
    // (through any proxy tunnel); the idle time-out applies from then on:
    // nothing sent or received for that long. Both end the transfer within
    // 100 ms of their time.
    std::chrono::milliseconds connectTimeout{60000};
    std::chrono::milliseconds idleTimeout{30000};
    std::chrono::milliseconds totalTimeout{0};  // 0: none
    // An answer (header and body bytes) beyond this ends the transfer with
    // kHttpErrorConnectionAborted, as a failed receive; 0: no bound.
    std::size_t maxAnswerBytes = kDefaultMaxAnswerBytes;
};

// What a request reports, in this order: headers, data, then exactly one of
// complete or request error (a secure failure, then the failure's text, come
// just before the request error they explain). A request error may also
// follow headers and data. No request asks to switch protocols: an answer 101
// ends it with kHttpErrorInvalidServerResponse, before any data.
class HttpsEvents {
public:
    virtual ~HttpsEvents() = default;
    // The final answer: its status and its header block (the status line, the
    // header lines, an empty line; each ended by CRLF). Redirects followed and
    // interim answers are not reported. A proxy that refuses the tunnel answers
    // in its place; one that refuses it for authentication answers 407, also
    // when it said 401.
    virtual void onHeaders(std::uint32_t status, const std::string& headerBlock) = 0;
    // The next piece of the body; false stops the request (request error
    // kHttpErrorInternal).
    virtual bool onData(const char* data, std::size_t size) = 0;
    virtual void onComplete() = 0;
    virtual void onSecureFailure(std::uint32_t flags) = 0;
    // What the HTTP engine said of a failed transfer ("Could not resolve host:
    // ...", "SSL certificate problem: ..."), or why the CA file could not be
    // used, naming it. It carries no request body and no proxy credentials.
    virtual void onErrorText(const std::string& /*text*/) {}
    virtual void onRequestError(ErrorCode error) = 0;
};

enum class HttpsOutcome { completed, failed, cancelled };

// Sends the request and reports its answer, blocking until it ends. Every
// connection asks for TLS 1.2 or later. `cancelled` is asked at least every
// 50 ms while the request runs; once it answers true the request is abandoned
// and reports nothing more.
HttpsOutcome sendHttpsRequest(const HttpsRequest& request, HttpsEvents& events,
                              const std::function<bool()>& cancelled = {});

// The same without blocking: the request is sent on one of the layer's
// long-lived transfer threads, which reports the events and then calls
// `finished`; the request and the events must stay until then. False, and
// nothing reported, when the request could not be started.
bool startHttpsRequest(const HttpsRequest& request, HttpsEvents& events, std::function<bool()> cancelled,
                       std::function<void(HttpsOutcome)> finished);

// The schemes (kHttpAuth*) a proxy's challenge in a header block offers: its
// Proxy-Authenticate lines, or the WWW-Authenticate lines of a proxy that
// answered 401. False and lastError() kHttpErrorHeaderNotFound without one.
bool proxyAuthSchemesOffered(const std::string& headerBlock, std::uint32_t& schemes);

}  // namespace platform
