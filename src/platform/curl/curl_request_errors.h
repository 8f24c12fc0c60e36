// How the libcurl backend of the HTTPS client names its failures.
#pragma once

#include <cstdint>

#include "platform/errors.h"

namespace platform::curl_backend {

// The request error for a libcurl result other than success or abort.
ErrorCode requestErrorFor(int curlCode);
// Secure-failure flags for a refused certificate, from OpenSSL's verification
// result (0 when only the name did not match).
std::uint32_t secureFailureFlagsFor(long verifyResult);

}  // namespace platform::curl_backend
