// What the HTTPS client keeps for the whole process, as the system's HTTP
// stack would: the certificates to trust, parsed once, and the TLS sessions
// and resolved addresses of earlier connections. Each set of trusted
// certificates (the system's, or one CA file's) has sessions of its own, so a
// session is only ever resumed under the trust that verified it.
#pragma once

#include <curl/curl.h>

#include <cstddef>
#include <memory>
#include <string>

namespace platform::curl_backend {

class ProcessTls;

// One transfer's use of what the process keeps. The current trust of each CA
// file stays for the life of the process; one that a rewrite of its file
// replaced goes with the last transfer that uses it.
class ProcessTlsUse {
public:
    // The trusted certificates for `caFile` (the system's when empty).
    explicit ProcessTlsUse(const std::string& caFile);
    ProcessTlsUse(const ProcessTlsUse&) = delete;
    ProcessTlsUse& operator=(const ProcessTlsUse&) = delete;

    // Hands `easy` the certificates and the share object of their sessions.
    // When the certificates cannot be loaded the handshake fails as libcurl's
    // own loading would have (CURLE_SSL_CACERT_BADFILE).
    void attach(CURL* easy) const;
    // Why the certificates could not be loaded, naming the file; empty when
    // they were.
    const std::string& failure() const { return failure_; }

private:
    std::string caFile_;
    std::shared_ptr<ProcessTls> tls_;
    std::string failure_;
};

// How many sets of trusted certificates the process holds now.
std::size_t keptTrustSets();

}  // namespace platform::curl_backend
