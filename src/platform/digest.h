// Message digests.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace platform {

enum class DigestAlgorithm { sha1, sha256, sha512, md5 };

// The raw digest bytes of `data`; nullopt when the digest cannot be computed.
std::optional<std::string> digest(DigestAlgorithm algorithm, std::string_view data);

}  // namespace platform
