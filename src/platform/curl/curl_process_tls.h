// What the HTTPS client keeps for the whole process, as the system's HTTP
// stack would: the certificates to trust, parsed once, and the TLS sessions
// and resolved addresses of earlier connections. Each set of trusted
// certificates (the system's, or one CA file's) has sessions of its own, so a
// session is only ever resumed under the trust that verified it.
#pragma once

#include <curl/curl.h>

#include <string>

namespace platform::curl_backend {

// Hands `easy` the trusted certificates for `caFile` (the system's when empty)
// and the share object of their sessions. When the certificates cannot be
// loaded the handshake fails as libcurl's own loading would have
// (CURLE_SSL_CACERT_BADFILE).
void useProcessTls(CURL* easy, const std::string& caFile);

}  // namespace platform::curl_backend
