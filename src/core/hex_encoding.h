// Lower-case hexadecimal text of bytes.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace kesta::vor::internal {

// Two lower-case digits per byte, high nibble first.
std::string HexEncode(const unsigned char* data, std::uint32_t length);
std::string HexEncode(std::string_view bytes);

}  // namespace kesta::vor::internal
