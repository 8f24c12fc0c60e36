/*
 * Indexes a digit table with each half of a byte, so 0xA7 becomes "a7"; the string_view overload
 * forwards to the pointer one, where null data gives an empty string.
 */
#include "core/hex_encoding.h"

namespace kesta::vor::internal {

std::string HexEncode(const unsigned char* data, std::uint32_t length) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    if (!data) return out;
    out.reserve(std::size_t{length} * 2);
    for (std::uint32_t i = 0; i < length; ++i) {
        out.push_back(kHex[data[i] >> 4]);
        out.push_back(kHex[data[i] & 15]);
    }
    return out;
}

std::string HexEncode(std::string_view bytes) {
    return HexEncode(reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<std::uint32_t>(bytes.size()));
}

}  // namespace kesta::vor::internal
