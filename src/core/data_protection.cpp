/*
 * Routes each request to AES or to user-bound protection and turns the platform's optional result
 * into a status code. Nothing here marks the output with the method used, so UnprotectData needs
 * the same useAes value and key that ProtectData was given.
 */
#include "core/data_protection.h"

#include <optional>

#include "core/helper_status.h"
#include "platform/aes.h"
#include "platform/digest.h"
#include "platform/user_protection.h"

namespace kesta::vor::internal {
namespace {

// A 32-byte key passes unchanged, while a 64-character one becomes its 32-byte digest. A failed
// digest comes back empty and ends as a failure, just like an empty key.
std::optional<std::string> aesKeyFrom(const std::string& key) {
    if (key.empty()) return std::nullopt;
    if (platform::isAesKeySize(key.size())) return key;
    return platform::digest(platform::DigestAlgorithm::sha256, key);
}

// Assigns out only once a complete result exists, which is what keeps it unchanged on failure.
int deliver(std::optional<std::string> result, std::string& out) {
    if (!result) return kHelperFailure;
    out = std::move(*result);
    return kHelperSuccess;
}

}  // namespace

int AesEncrypt(const std::string& data, const std::string& key, std::string& out) {
    auto aesKey = aesKeyFrom(key);
    return aesKey ? deliver(platform::aesCbcEncrypt(data, *aesKey), out) : kHelperFailure;
}

int AesDecrypt(const std::string& data, const std::string& key, std::string& out) {
    auto aesKey = aesKeyFrom(key);
    return aesKey ? deliver(platform::aesCbcDecrypt(data, *aesKey), out) : kHelperFailure;
}

int ProtectData(const std::string& data, const std::string& key, bool useAes, std::string& out) {
    if (data.empty() || key.empty()) return kHelperFailure;
    if (useAes) return AesEncrypt(data, key, out);
    return deliver(platform::protectForUser(data, key), out);
}

int UnprotectData(const std::string& data, const std::string& key, bool useAes, std::string& out) {
    if (data.empty() || key.empty()) return kHelperFailure;
    if (useAes) return AesDecrypt(data, key, out);
    return deliver(platform::unprotectForUser(data, key), out);
}

}  // namespace kesta::vor::internal
