// Base64 (RFC 4648) in the standard and the URL alphabet, without line breaks.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace kesta::vor::internal {

// Standard alphabet with "=" padding; empty for zero bytes.
std::string Base64Encode(const unsigned char* data, std::uint32_t length);
std::string Base64Encode(std::string_view bytes);

// URL alphabet ("-", "_"), no padding; empty for zero bytes.
std::string Base64UrlEncode(const unsigned char* data, std::uint32_t length);
std::string Base64UrlEncode(std::string_view bytes);

// Accepts either alphabet, padded or not, and never rejects: characters outside
// both alphabets decode as zero bits, a padded text whose length is no multiple
// of 4 gives an empty result, and a dangling last character is dropped.
std::string Base64Decode(const std::string& text);

}  // namespace kesta::vor::internal
