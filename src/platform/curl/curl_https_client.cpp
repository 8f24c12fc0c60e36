// The HTTPS client on libcurl (OpenSSL flavour). One easy handle and one
// connection per request; only the trusted certificates, TLS sessions and
// resolved addresses are kept for the process (see curl_process_tls.h).
#include <arpa/inet.h>
#include <curl/curl.h>
#include <openssl/x509_vfy.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <string_view>

#include "platform/crypto/openssl_runtime.h"
#include "platform/curl/curl_multi_transfer.h"
#include "platform/curl/curl_process_tls.h"
#include "platform/curl/curl_request_errors.h"
#include "platform/header_value.h"
#include "platform/https_client.h"

namespace platform {
namespace curl_backend {

ErrorCode requestErrorFor(int curlCode) {
    switch (static_cast<CURLcode>(curlCode)) {
    case CURLE_OPERATION_TIMEDOUT:
        return kHttpErrorTimeout;
    case CURLE_UNSUPPORTED_PROTOCOL:
    case CURLE_URL_MALFORMAT:
        return kHttpErrorInvalidUrl;
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
        return kHttpErrorNameNotResolved;
    case CURLE_COULDNT_CONNECT:
        return kHttpErrorCannotConnect;
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
    case CURLE_GOT_NOTHING:
    case CURLE_PARTIAL_FILE:
        return kHttpErrorConnectionAborted;
    case CURLE_WEIRD_SERVER_REPLY:
    case CURLE_BAD_CONTENT_ENCODING:
    case CURLE_HTTP2:
    case CURLE_HTTP2_STREAM:
        return kHttpErrorInvalidServerResponse;
    case CURLE_TOO_MANY_REDIRECTS:
        return kHttpErrorRedirectFailed;
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_CRL_BADFILE:
    case CURLE_SSL_SHUTDOWN_FAILED:
    case CURLE_SSL_ENGINE_INITFAILED:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_USE_SSL_FAILED:
        return kHttpErrorSecureFailure;
    default:
        return kHttpErrorInternal;
    }
}

std::uint32_t secureFailureFlagsFor(long verifyResult) {
    switch (verifyResult) {
    // A chain that verified leaves only libcurl's own check of the name, which
    // reports no reason of OpenSSL's.
    case X509_V_OK:
    case X509_V_ERR_UNSPECIFIED:
    case X509_V_ERR_HOSTNAME_MISMATCH:
    case X509_V_ERR_IP_ADDRESS_MISMATCH:
        return kSecureFailureNameMismatch;
    case X509_V_ERR_CERT_HAS_EXPIRED:
    case X509_V_ERR_CERT_NOT_YET_VALID:
        return kSecureFailureDateInvalid;
    case X509_V_ERR_CERT_REVOKED:
        return kSecureFailureCertificateRevoked;
    case X509_V_ERR_UNABLE_TO_GET_CRL:
        return kSecureFailureRevocationUnchecked;
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT:
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY:
    case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT:
    case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN:
    case X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE:
    case X509_V_ERR_CERT_UNTRUSTED:
        return kSecureFailureUntrustedIssuer;
    default:
        return kSecureFailureInvalidCertificate;
    }
}

}  // namespace curl_backend

namespace {

struct EasyDeleter {
    void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
struct ListDeleter {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using EasyHandle = std::unique_ptr<CURL, EasyDeleter>;
using List = std::unique_ptr<curl_slist, ListDeleter>;

void globalInit() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

bool append(List& list, const std::string& line) {
    curl_slist* grown = curl_slist_append(list.get(), line.c_str());
    if (!grown) return false;
    list.release();
    list.reset(grown);
    return true;
}

std::string_view trimmed(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
        s.remove_suffix(1);
    return s;
}

bool sameName(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

std::string_view nameOf(std::string_view line) {
    const std::size_t colon = line.find(':');
    return trimmed(line.substr(0, colon == std::string_view::npos ? line.size() : colon));
}

// The host part of the URL, or empty when the text cannot name a host.
std::string urlHost(const std::string& host) {
    if (host.empty()) return std::string();
    for (unsigned char c : host)
        if (c <= 0x20 || c == 0x7F || c == '/' || c == '?' || c == '#' || c == '@' || c == '\\') return std::string();
    if (host.front() == '[') return host.back() == ']' ? host : std::string();
    if (host.find(':') != std::string::npos) {
        in6_addr address{};
        return ::inet_pton(AF_INET6, host.c_str(), &address) == 1 ? "[" + host + "]" : std::string();
    }
    return host;
}

std::string escapedPath(const std::string& path) {
    static const char* kHex = "0123456789ABCDEF";
    std::string out;
    if (path.empty() || path.front() != '/') out.push_back('/');
    for (unsigned char c : path) {
        if (c <= 0x20 || c >= 0x7F || c == '"' || c == '<' || c == '>') {
            out.push_back('%');
            out.push_back(kHex[c >> 4]);
            out.push_back(kHex[c & 15]);
        } else {
            out.push_back(static_cast<char>(c));
        }
    }
    return out;
}

// The proxy entry that applies to https.
std::string proxyFor(const std::string& named) {
    std::size_t start = 0;
    while (start < named.size()) {
        std::size_t end = named.find_first_of("; \t", start);
        if (end == std::string::npos) end = named.size();
        std::string_view entry(named.data() + start, end - start);
        start = end + 1;
        if (entry.empty()) continue;
        const std::size_t equals = entry.find('=');
        if (equals == std::string_view::npos) return std::string(entry);
        if (sameName(entry.substr(0, equals), "https") && equals + 1 < entry.size())
            return std::string(entry.substr(equals + 1));
    }
    return std::string();
}

// libcurl's Negotiate works from Kerberos tickets alone and would send no
// credentials at all; the caller asks for Negotiate to be answered with
// the given user name and password. So a chosen Negotiate goes through the
// next offered scheme that uses them (NTLM, Digest, Basic), and through
// Negotiate only when the proxy offers nothing else.
unsigned long curlAuthFor(std::uint32_t scheme, std::uint32_t offered) {
    switch (scheme) {
    case kHttpAuthBasic:
        return CURLAUTH_BASIC;
    case kHttpAuthNtlm:
        return CURLAUTH_NTLM;
    case kHttpAuthDigest:
        return CURLAUTH_DIGEST;
    case kHttpAuthNegotiate:
        if (offered == 0) return CURLAUTH_NTLM | CURLAUTH_DIGEST | CURLAUTH_BASIC;  // libcurl picks in that order
        if (offered & kHttpAuthNtlm) return CURLAUTH_NTLM;
        if (offered & kHttpAuthDigest) return CURLAUTH_DIGEST;
        if (offered & kHttpAuthBasic) return CURLAUTH_BASIC;
        return CURLAUTH_NEGOTIATE;
    default:
        // Passport, or a mix: whatever the proxy offers that libcurl can do.
        return CURLAUTH_ANY;
    }
}

// TLS 1.2 at least, whatever the system's OpenSSL configuration allows.
void setTlsFloor(CURL* handle) {
    curl_easy_setopt(handle, CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
}

// Follows one transfer: keeps the header block of the answer in progress and
// reports the final one before the first body byte or at the end. Its
// callbacks run inside libcurl's C frames, so none lets an exception out: a
// failure is reported to libcurl as one.
class Transfer {
public:
    Transfer(CURL* handle, HttpsEvents& events, const std::function<bool()>& cancelled, bool tunnelling,
             std::chrono::milliseconds idleTimeout, std::size_t maxAnswerBytes)
        : handle_(handle),
          events_(events),
          cancelled_(cancelled),
          inTunnelSetup_(tunnelling),
          idleTimeout_(idleTimeout),
          maxAnswerBytes_(maxAnswerBytes) {}

    static size_t onHeaderLine(char* data, size_t size, size_t count, void* self) noexcept {
        auto* t = static_cast<Transfer*>(self);
        const size_t bytes = size * count;
        if (!t->received(bytes)) return 0;
        try {
            if (!t->headerLine(std::string_view(data, bytes))) return 0;
        } catch (...) {
            t->threw_ = true;
            return 0;
        }
        return bytes;
    }
    static size_t onBody(char* data, size_t size, size_t count, void* self) noexcept {
        auto* t = static_cast<Transfer*>(self);
        const size_t bytes = size * count;
        if (!t->received(bytes)) return 0;
        try {
            if (!t->haveFinal_) {
                // Data with no answer before it: nothing the caller can take.
                t->malformed_ = true;
                return 0;
            }
            t->reportHeaders();
            if (!t->events_.onData(data, bytes)) {
                t->refused_ = true;
                return 0;
            }
        } catch (...) {
            t->threw_ = true;
            return 0;
        }
        return bytes;
    }
    // Sending counts as activity for the idle time-out too.
    static int onProgress(void* self, curl_off_t, curl_off_t, curl_off_t, curl_off_t sent) noexcept {
        auto* t = static_cast<Transfer*>(self);
        if (sent != t->sent_) {
            t->sent_ = sent;
            t->lastActivity_ = std::chrono::steady_clock::now();
        }
        return 0;
    }
    // The connection is made (TLS and any proxy tunnel included): from here on
    // the idle time-out applies instead of the connect time-out.
    static int onConnected(void* self, char*, char*, int, int) noexcept {
        auto* t = static_cast<Transfer*>(self);
        t->connected_ = true;
        t->lastActivity_ = std::chrono::steady_clock::now();
        return CURL_PREREQFUNC_OK;
    }

    // Asked while the transfer runs: cancelled, or nothing sent or received for
    // the idle time-out once connected (a receive time-out).
    bool shouldStop() noexcept {
        try {
            if (cancelled_ && cancelled_()) return true;
        } catch (...) {
            return true;
        }
        if (connected_ && idleTimeout_.count() > 0 &&
            std::chrono::steady_clock::now() - lastActivity_ >= idleTimeout_) {
            timedOut_ = true;
            return true;
        }
        return false;
    }

    // libcurl writes its words for a failure here.
    char* errorBuffer() { return errorBuffer_; }

    // `caFailure`: why the trusted certificates could not be loaded, if so.
    HttpsOutcome finish(CURL* handle, CURLcode code, const std::string& caFailure) {
        if (code == CURLE_ABORTED_BY_CALLBACK && timedOut_) {
            events_.onRequestError(kHttpErrorTimeout);
            return HttpsOutcome::failed;
        }
        if (code == CURLE_ABORTED_BY_CALLBACK) return HttpsOutcome::cancelled;
        if (malformed_) {
            events_.onRequestError(kHttpErrorInvalidServerResponse);
            return HttpsOutcome::failed;
        }
        if (tooLarge_ || threw_) {
            // An answer beyond the bound ends like one whose connection broke off.
            if (haveFinal_ && !inTunnelSetup_) reportHeaders();
            events_.onRequestError(tooLarge_ ? kHttpErrorConnectionAborted : kHttpErrorInternal);
            return HttpsOutcome::failed;
        }
        if (code == CURLE_OK) {
            if (!reported_ && !haveFinal_) {
                events_.onRequestError(kHttpErrorInvalidServerResponse);
                return HttpsOutcome::failed;
            }
            reportHeaders();
            events_.onComplete();
            return HttpsOutcome::completed;
        }
        long connectCode = 0;
        curl_easy_getinfo(handle, CURLINFO_HTTP_CONNECTCODE, &connectCode);
        if (inTunnelSetup_ && haveFinal_ && !reported_ && connectCode >= 300) {
            // The proxy refused the tunnel: its answer stands for the server's.
            if (connectCode == 401) finalStatus_ = 407;
            reportHeaders();
            events_.onComplete();
            return HttpsOutcome::completed;
        }
        if (refused_) {
            events_.onRequestError(kHttpErrorInternal);
            return HttpsOutcome::failed;
        }
        // An answer whose headers came whole but whose body did not: its
        // status is still reported before the failure.
        if (haveFinal_ && !inTunnelSetup_) reportHeaders();
        const ErrorCode error = curl_backend::requestErrorFor(code);
        if (code == CURLE_PEER_FAILED_VERIFICATION) {
            long verifyResult = X509_V_OK;
            curl_easy_getinfo(handle, CURLINFO_SSL_VERIFYRESULT, &verifyResult);
            events_.onSecureFailure(curl_backend::secureFailureFlagsFor(verifyResult));
        }
        if (code == CURLE_SSL_CACERT_BADFILE && !caFailure.empty()) events_.onErrorText(caFailure);
        else events_.onErrorText(errorBuffer_[0] != '\0' ? std::string(errorBuffer_) : curl_easy_strerror(code));
        events_.onRequestError(error);
        return HttpsOutcome::failed;
    }

private:
    // Counts the answer's bytes; false once they pass the bound.
    bool received(std::size_t bytes) noexcept {
        lastActivity_ = std::chrono::steady_clock::now();
        answerBytes_ += bytes;
        if (maxAnswerBytes_ > 0 && answerBytes_ > maxAnswerBytes_) tooLarge_ = true;
        return !tooLarge_;
    }

    // libcurl hands over each line of each answer as it took it, and ends an
    // answer's block at a line that begins with CR or LF; the status is the
    // one it read, known by the block's end. A 1xx answer and the proxy's
    // answer to CONNECT are blocks of their own. False ends the transfer.
    bool headerLine(std::string_view line) {
        if (reported_) return true;  // trailers
        if (line.empty() || (line.front() != '\r' && line.front() != '\n')) {
            while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
            // Of the proxy's lines libcurl takes the last that reads as a
            // status line for its status; whatever came before it is no part
            // of the answer.
            if (inTunnelSetup_ && readsAsConnectStatusLine(line)) block_.clear();
            block_.append(line);
            block_.append("\r\n");
            return true;
        }
        block_.append("\r\n");
        long read = 0;
        curl_easy_getinfo(handle_, inTunnelSetup_ ? CURLINFO_HTTP_CONNECTCODE : CURLINFO_RESPONSE_CODE, &read);
        const auto status = static_cast<std::uint32_t>(read);
        std::string block = std::move(block_);
        block_.clear();
        if (status == 101) {
            // No request asks to switch protocols: what follows is no answer.
            malformed_ = true;
            return false;
        }
        if (status >= 100 && status < 200) return true;  // interim answer
        if (inTunnelSetup_ && status >= 200 && status < 300) {
            inTunnelSetup_ = false;  // the proxy's tunnel is up
            haveFinal_ = false;
            return true;
        }
        finalBlock_ = std::move(block);
        finalStatus_ = status;
        haveFinal_ = true;
        return true;
    }

    // The test libcurl puts each line of a CONNECT answer to: "HTTP/1.", a
    // number, blanks, a number.
    static bool readsAsConnectStatusLine(std::string_view line) {
        constexpr std::string_view kPrefix = "HTTP/1.";
        if (line.substr(0, kPrefix.size()) != kPrefix) return false;
        const std::string text(line.substr(kPrefix.size()));
        int minor = 0, status = 0;
        return std::sscanf(text.c_str(), "%d %d", &minor, &status) == 2;
    }

    void reportHeaders() {
        if (reported_ || !haveFinal_) return;
        reported_ = true;
        events_.onHeaders(finalStatus_, finalBlock_);
    }

    CURL* handle_;
    HttpsEvents& events_;
    const std::function<bool()>& cancelled_;
    bool inTunnelSetup_;
    std::string block_;
    std::string finalBlock_;
    std::uint32_t finalStatus_ = 0;
    bool haveFinal_ = false;
    bool reported_ = false;
    bool refused_ = false;
    bool malformed_ = false;  // an answer no request asked for, or data before any answer
    std::chrono::milliseconds idleTimeout_;
    std::size_t maxAnswerBytes_;
    std::size_t answerBytes_ = 0;
    bool connected_ = false;
    std::chrono::steady_clock::time_point lastActivity_ = std::chrono::steady_clock::now();
    curl_off_t sent_ = 0;
    bool timedOut_ = false;
    bool tooLarge_ = false;
    bool threw_ = false;
    char errorBuffer_[CURL_ERROR_SIZE] = {};
};

}  // namespace

HttpsOutcome sendHttpsRequest(const HttpsRequest& request, HttpsEvents& events,
                              const std::function<bool()>& cancelled) {
    globalInit();
    const std::string host = urlHost(request.host);
    if (host.empty()) {
        events.onRequestError(kHttpErrorNameNotResolved);
        return HttpsOutcome::failed;
    }
    const curl_backend::ProcessTlsUse tls(request.caFile);  // outlives the handle
    EasyHandle easy(curl_easy_init());
    if (!easy) {
        events.onRequestError(kHttpErrorInternal);
        return HttpsOutcome::failed;
    }
    CURL* h = easy.get();
    const std::string url = (request.tls ? "https://" : "http://") + host + ":" + std::to_string(request.port) +
                            escapedPath(request.path);
    const std::string proxy = request.namedProxy.empty() ? std::string() : proxyFor(request.namedProxy);

    // libcurl sends each line as it is given, and quotes a proxy user name into
    // a Digest answer as it is: a line end inside one would add headers of the
    // text's choosing, so such a request is not sent at all. Proxy credentials
    // carry no control character under any scheme.
    const bool sendable = isHeaderText(request.agent) &&
                          std::all_of(request.headerLines.begin(), request.headerLines.end(),
                                      [](const std::string& line) { return isHeaderText(line); }) &&
                          (request.proxyUser.empty() ||
                           (isHeaderText(request.proxyUser) && isHeaderText(request.proxyPassword)));
    if (!sendable) {
        events.onRequestError(kErrorInvalidParameter);
        return HttpsOutcome::failed;
    }

    List headers;
    bool haveContentType = false, haveAccept = false, haveExpect = false;
    bool ok = true;
    for (const std::string& line : request.headerLines) {
        std::string_view name = nameOf(line);
        if (name.empty()) continue;
        haveContentType |= sameName(name, "Content-Type");
        haveAccept |= sameName(name, "Accept");
        haveExpect |= sameName(name, "Expect");
        const std::size_t colon = line.find(':');
        // libcurl drops "Name:" with nothing after it; "Name;" sends it empty.
        if (colon == std::string::npos || trimmed(std::string_view(line).substr(colon + 1)).empty())
            ok &= append(headers, std::string(name) + ";");
        else
            ok &= append(headers, line);
    }
    if (!haveAccept) ok &= append(headers, "Accept:");
    if (!haveExpect) ok &= append(headers, "Expect:");
    if (!haveContentType) ok &= append(headers, "Content-Type:");
    List connectTo;
    for (const std::string& entry : request.connectTo) ok &= append(connectTo, entry);
    if (!ok) {
        events.onRequestError(kHttpErrorInternal);
        return HttpsOutcome::failed;
    }

    Transfer transfer(h, events, cancelled, !proxy.empty() && request.tls, request.idleTimeout, request.maxAnswerBytes);
    curl_easy_setopt(h, CURLOPT_URL, url.c_str());
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, request.tls ? "https" : "http");
    // Redirects may go from http to https, never from https to http.
    curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, request.tls ? "https" : "http,https");
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, request.followRedirects ? 1L : 0L);
    curl_easy_setopt(h, CURLOPT_MAXREDIRS, 10L);
    curl_easy_setopt(h, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
    setTlsFloor(h);
    tls.attach(h);
    if (connectTo) curl_easy_setopt(h, CURLOPT_CONNECT_TO, connectTo.get());
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
    curl_easy_setopt(h, CURLOPT_HEADEROPT, static_cast<long>(CURLHEADER_SEPARATE));
    if (!request.agent.empty()) curl_easy_setopt(h, CURLOPT_USERAGENT, request.agent.c_str());

    // An explicit proxy, or none: the environment's proxy variables are the
    // caller's business, not libcurl's.
    curl_easy_setopt(h, CURLOPT_PROXY, proxy.empty() ? "" : ("http://" + proxy).c_str());
    curl_easy_setopt(h, CURLOPT_NOPROXY, "");
    if (!proxy.empty()) {
        // https goes through a tunnel; plain http is handed to the proxy to forward.
        curl_easy_setopt(h, CURLOPT_HTTPPROXYTUNNEL, request.tls ? 1L : 0L);
        if (!request.proxyUser.empty()) {
            curl_easy_setopt(h, CURLOPT_PROXYUSERNAME, request.proxyUser.c_str());
            curl_easy_setopt(h, CURLOPT_PROXYPASSWORD, request.proxyPassword.c_str());
            curl_easy_setopt(h, CURLOPT_PROXYAUTH, curlAuthFor(request.proxyAuthScheme, request.proxyAuthOffered));
        }
    }

    if (request.verb == "GET" && request.body.empty()) {
        curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
    } else if (request.verb == "HEAD") {
        curl_easy_setopt(h, CURLOPT_NOBODY, 1L);
    } else {
        curl_easy_setopt(h, CURLOPT_POSTFIELDS, request.body.data());
        curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
        if (request.verb != "POST") curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, request.verb.c_str());
    }

    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(request.connectTimeout.count()));
    if (request.totalTimeout.count() > 0)
        curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(request.totalTimeout.count()));

    curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &Transfer::onHeaderLine);
    curl_easy_setopt(h, CURLOPT_HEADERDATA, &transfer);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &Transfer::onBody);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &transfer);
    curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, &Transfer::onProgress);
    curl_easy_setopt(h, CURLOPT_XFERINFODATA, &transfer);
    curl_easy_setopt(h, CURLOPT_PREREQFUNCTION, &Transfer::onConnected);
    curl_easy_setopt(h, CURLOPT_PREREQDATA, &transfer);
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, transfer.errorBuffer());

    return transfer.finish(h, curl_backend::performTransfer(h, [&transfer] { return transfer.shouldStop(); }),
                           tls.failure());
}

bool proxyAuthSchemesOffered(const std::string& headerBlock, std::uint32_t& schemes) {
    schemes = 0;
    const auto collect = [&](std::string_view header) {
        bool found = false;
        std::size_t start = 0;
        while (start < headerBlock.size()) {
            std::size_t end = headerBlock.find('\n', start);
            if (end == std::string::npos) end = headerBlock.size();
            std::string_view line(headerBlock.data() + start, end - start);
            start = end + 1;
            const std::size_t colon = line.find(':');
            if (colon == std::string_view::npos || !sameName(trimmed(line.substr(0, colon)), header)) continue;
            found = true;
            std::string_view value = trimmed(line.substr(colon + 1));
            std::string_view scheme = value.substr(0, value.find_first_of(" ,"));
            if (sameName(scheme, "Basic")) schemes |= kHttpAuthBasic;
            else if (sameName(scheme, "NTLM")) schemes |= kHttpAuthNtlm;
            else if (sameName(scheme, "Passport1.4")) schemes |= kHttpAuthPassport;
            else if (sameName(scheme, "Digest")) schemes |= kHttpAuthDigest;
            else if (sameName(scheme, "Negotiate")) schemes |= kHttpAuthNegotiate;
        }
        return found;
    };
    const std::string_view statusLine(headerBlock.data(), std::min(headerBlock.find('\n'), headerBlock.size()));
    const std::size_t blank = statusLine.find(' ');
    const bool said401 = blank != std::string_view::npos && statusLine.substr(blank + 1, 3) == "401";
    if (collect("Proxy-Authenticate") || (said401 && collect("WWW-Authenticate"))) return true;
    setLastError(kHttpErrorHeaderNotFound);
    return false;
}

}  // namespace platform
