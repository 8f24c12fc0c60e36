// Digests of text, as lower-case hexadecimal.
#pragma once

#include <cstdint>
#include <string>

namespace kesta::vor::internal {

enum class HashAlgorithm : std::uint32_t { SHA1 = 0, SHA256 = 1, SHA512 = 2, MD5 = 3 };

// The lower-case hex digest of the UTF-8 bytes of `text`. False, with `out`
// untouched, for an unknown algorithm or when the digest cannot be computed.
bool ComputeHash(HashAlgorithm algorithm, const std::wstring& text, std::wstring& out);

}  // namespace kesta::vor::internal
