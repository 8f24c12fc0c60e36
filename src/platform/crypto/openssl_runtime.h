// OpenSSL kept for the whole life of the process. By default OpenSSL frees its
// global state from an exit handler, which would pull it from under request
// workers still hashing, sealing or talking TLS while exit() runs; the end of
// the process frees it instead. Every file of the layer that calls OpenSSL
// (libcurl's TLS included) includes this header, so the choice is made when the
// library is loaded, before OpenSSL's first use.
#pragma once

namespace platform::detail {

bool keepOpenSslUntilExit();

inline const bool openSslKeptUntilExit = keepOpenSslUntilExit();

}  // namespace platform::detail
