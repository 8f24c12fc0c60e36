// Digests on OpenSSL's libcrypto.
#include "platform/digest.h"

#include <memory>
#include <openssl/evp.h>

#include "platform/crypto/openssl_runtime.h"

namespace platform {
namespace {

const EVP_MD* mdFor(DigestAlgorithm a) {
    switch (a) {
        case DigestAlgorithm::sha1: return EVP_sha1();
        case DigestAlgorithm::sha256: return EVP_sha256();
        case DigestAlgorithm::sha512: return EVP_sha512();
        case DigestAlgorithm::md5: return EVP_md5();
    }
    // Reached only for a value outside the enumerators; digest() turns the null into nullopt.
    return nullptr;
}

struct MdCtxFree {
    void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};

}  // namespace

std::optional<std::string> digest(DigestAlgorithm algorithm, std::string_view data) {
    const EVP_MD* md = mdFor(algorithm);
    std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(EVP_MD_CTX_new());
    // Checked together after both were obtained; the context is freed on every return path by its
    // owner.
    if (!md || !ctx) return std::nullopt;
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    if (EVP_DigestInit_ex(ctx.get(), md, nullptr) != 1 || EVP_DigestUpdate(ctx.get(), data.data(), data.size()) != 1 ||
        EVP_DigestFinal_ex(ctx.get(), out, &len) != 1)
        return std::nullopt;
    // Raw bytes, not hex text: 20 for SHA-1, 32 for SHA-256. The length is passed because a digest
    // may contain zero bytes.
    return std::string(reinterpret_cast<const char*>(out), len);
}

}  // namespace platform
