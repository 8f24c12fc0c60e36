// Owning handle for an OpenSSL cipher context, shared by the cipher modules.
#pragma once

#include <memory>
#include <openssl/evp.h>

namespace platform::openssl {

struct CipherCtxFree {
    void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
};
using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, CipherCtxFree>;

inline CipherCtx newCipherCtx() { return CipherCtx(EVP_CIPHER_CTX_new()); }

}  // namespace platform::openssl
