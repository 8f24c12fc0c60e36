// AES-CBC on OpenSSL's libcrypto.
#include "platform/aes.h"

#include <climits>
#include <openssl/evp.h>

#include "platform/crypto/openssl_evp_cipher.h"
#include "platform/crypto/openssl_runtime.h"

namespace platform {
namespace {

// The one place that decides which key sizes are accepted; isAesKeySize() and run() both rely on
// its null answer.
const EVP_CIPHER* cbcFor(std::size_t keySize) {
    switch (keySize) {
        case 16: return EVP_aes_128_cbc();
        case 24: return EVP_aes_192_cbc();
        case 32: return EVP_aes_256_cbc();
        default: return nullptr;
    }
}

std::optional<std::string> run(std::string_view input, std::string_view key, bool encrypt) {
    const EVP_CIPHER* cipher = cbcFor(key.size());
    // OpenSSL takes lengths as int. The margin of 32 keeps the input plus a padding block within
    // that range.
    if (!cipher || input.size() > static_cast<std::size_t>(INT_MAX - 32)) return std::nullopt;
    openssl::CipherCtx ctx = openssl::newCipherCtx();
    if (!ctx) return std::nullopt;
    const unsigned char iv[16] = {};
    const auto* k = reinterpret_cast<const unsigned char*>(key.data());
    if (EVP_CipherInit_ex(ctx.get(), cipher, nullptr, k, iv, encrypt ? 1 : 0) != 1) return std::nullopt;
    // Padding is on by default: PKCS#7 to whole blocks.
    std::string out(input.size() + 16, '\0');
    int n = 0;
    int tail = 0;
    auto* o = reinterpret_cast<unsigned char*>(out.data());
    // The final step writes after the n bytes already produced. When decrypting, it fails on bad
    // padding or on input that is not whole blocks.
    if (EVP_CipherUpdate(ctx.get(), o, &n, reinterpret_cast<const unsigned char*>(input.data()),
                         static_cast<int>(input.size())) != 1 ||
        EVP_CipherFinal_ex(ctx.get(), o + n, &tail) != 1)
        return std::nullopt;
    // Cuts the buffer to what was written. Encrypting 16 bytes gives n = 16 and tail = 16, as a
    // full block of padding is added; 15 bytes give 16 in all.
    out.resize(static_cast<std::size_t>(n + tail));
    return out;
}

}  // namespace

bool isAesKeySize(std::size_t size) { return cbcFor(size) != nullptr; }

std::optional<std::string> aesCbcEncrypt(std::string_view plaintext, std::string_view key) {
    return run(plaintext, key, true);
}

std::optional<std::string> aesCbcDecrypt(std::string_view ciphertext, std::string_view key) {
    return run(ciphertext, key, false);
}

}  // namespace platform
