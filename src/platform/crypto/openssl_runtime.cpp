#include "platform/crypto/openssl_runtime.h"

#include <openssl/crypto.h>

namespace platform::detail {

bool keepOpenSslUntilExit() {
    // Only the first initialisation in the process decides; later ones (libcurl's) add nothing.
    return OPENSSL_init_crypto(OPENSSL_INIT_NO_ATEXIT, nullptr) == 1;
}

}  // namespace platform::detail
