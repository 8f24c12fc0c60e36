/*
 * Hashes the UTF-8 form of a wide string and returns the digest as wide hexadecimal text, so the
 * result does not depend on the platform's wchar_t width.
 */
#include "core/hashing.h"

#include <new>
#include <optional>

#include "core/hex_encoding.h"
#include "core/text_conversion.h"
#include "platform/digest.h"

namespace kesta::vor::internal {
namespace {

std::optional<platform::DigestAlgorithm> digestFor(HashAlgorithm algorithm) {
    switch (algorithm) {
        case HashAlgorithm::SHA1: return platform::DigestAlgorithm::sha1;
        case HashAlgorithm::SHA256: return platform::DigestAlgorithm::sha256;
        case HashAlgorithm::SHA512: return platform::DigestAlgorithm::sha512;
        case HashAlgorithm::MD5: return platform::DigestAlgorithm::md5;
    }
    // Reached only by a value outside the enumeration, such as a cast integer; ComputeHash then
    // returns false.
    return std::nullopt;
}

}  // namespace

bool ComputeHash(HashAlgorithm algorithm, const std::wstring& text, std::wstring& out) {
    const auto digestAlgorithm = digestFor(algorithm);
    if (!digestAlgorithm) return false;
    try {
        std::string utf8;
        if (!WideToUtf8(text, utf8)) return false;
        // The digest's own objects are released inside platform::digest on every path.
        const auto digest = platform::digest(*digestAlgorithm, utf8);
        if (!digest) return false;
        std::wstring hex;
        if (!Utf8ToWide(HexEncode(*digest), hex)) return false;
        // Comes after the last step that can fail, so out keeps its old content whenever the
        // function returns false.
        out = std::move(hex);
    } catch (const std::bad_alloc&) {
        return false;
    }
    return true;
}

}  // namespace kesta::vor::internal
