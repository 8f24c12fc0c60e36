/*
 * Converts between bytes and Base64 text by way of 24-bit groups: three bytes on one side, four
 * 6-bit values on the other. Both encoders share one routine and differ in alphabet, padding and
 * how they treat a failed allocation. Decoding needs no alphabet choice, because one table built
 * at compile time serves both.
 */
#include "core/base64.h"

#include <array>
#include <new>

namespace kesta::vor::internal {
namespace {

constexpr char kStandardAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr char kUrlAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

// Both alphabets map into one table; every other byte, "=" included, is 0.
constexpr std::array<unsigned char, 256> makeDecodeTable() {
    std::array<unsigned char, 256> t{};
    for (int i = 0; i < 26; ++i) {
        t['A' + i] = static_cast<unsigned char>(i);
        t['a' + i] = static_cast<unsigned char>(26 + i);
    }
    for (int i = 0; i < 10; ++i) t['0' + i] = static_cast<unsigned char>(52 + i);
    t['+'] = t['-'] = 62;
    t['/'] = t['_'] = 63;
    return t;
}
constexpr auto kDecode = makeDecodeTable();

std::string encode(const unsigned char* data, std::uint32_t length, const char* alphabet, bool pad) {
    std::string out;
    if (!data || length == 0) return out;
    // Rounds up to whole groups of four: 4 bytes reserve (4 + 2) / 3 * 4 = 8 characters.
    out.reserve((std::size_t{length} + 2) / 3 * 4);
    std::uint32_t i = 0;
    for (; i + 3 <= length; i += 3) {
        const std::uint32_t n = (data[i] << 16) | (data[i + 1] << 8) | data[i + 2];
        out.push_back(alphabet[(n >> 18) & 63]);
        out.push_back(alphabet[(n >> 12) & 63]);
        out.push_back(alphabet[(n >> 6) & 63]);
        out.push_back(alphabet[n & 63]);
    }
    const std::uint32_t rest = length - i;
    if (rest > 0) {
        // One or two bytes remain, and the missing ones count as zero bits. The single byte 0x4D
        // gives n = 0x4D0000, so the values 19 and 16, "TQ", then "==" when padding is on.
        const std::uint32_t n = (data[i] << 16) | (rest == 2 ? data[i + 1] << 8 : 0);
        out.push_back(alphabet[(n >> 18) & 63]);
        out.push_back(alphabet[(n >> 12) & 63]);
        if (rest == 2) out.push_back(alphabet[(n >> 6) & 63]);
        if (pad) out.append(3 - rest, '=');
    }
    return out;
}

// The cast keeps bytes above 0x7F from becoming negative table indexes where char is signed.
std::uint32_t sextet(const std::string& text, std::size_t i) { return kDecode[static_cast<unsigned char>(text[i])]; }

}  // namespace

std::string Base64Encode(const unsigned char* data, std::uint32_t length) {
    return encode(data, length, kStandardAlphabet, true);
}

std::string Base64Encode(std::string_view bytes) {
    return Base64Encode(reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<std::uint32_t>(bytes.size()));
}

std::string Base64UrlEncode(const unsigned char* data, std::uint32_t length) {
    // A failed allocation gives the same empty text as zero bytes, whereas Base64Encode lets the
    // exception through.
    try {
        return encode(data, length, kUrlAlphabet, false);
    } catch (const std::bad_alloc&) {
        return {};
    }
}

std::string Base64UrlEncode(std::string_view bytes) {
    return Base64UrlEncode(reinterpret_cast<const unsigned char*>(bytes.data()),
                           static_cast<std::uint32_t>(bytes.size()));
}

std::string Base64Decode(const std::string& text) {
    const std::size_t length = text.size();
    // The padding test below reads the last two characters, so shorter text must leave here.
    if (length <= 1) return {};
    std::size_t padding = (text[length - 1] == '=') + (text[length - 2] == '=');
    if (padding == 0) {
        // Unpadded text decodes like its padded form.
        if (length % 4 == 2) padding = 2;
        if (length % 4 == 3) padding = 1;
    } else if (length % 4 != 0) {
        return {};
    }
    try {
        std::string out;
        out.reserve(length / 4 * 3 + 2);
        std::size_t i = 0;
        // Counting the padding in the bound keeps a padded last group out of this loop. "TQ==" has
        // length 4 and padding 2, so 0 + 4 + 2 > 4 and the tail handles it; unpadded text of
        // length 6 still decodes its first four characters here, since 4 + 2 <= 6.
        for (; i + 4 + padding <= length; i += 4) {
            const std::uint32_t n =
                (sextet(text, i) << 18) | (sextet(text, i + 1) << 12) | (sextet(text, i + 2) << 6) | sextet(text, i + 3);
            out.push_back(static_cast<char>(n >> 16));
            out.push_back(static_cast<char>((n >> 8) & 0xFF));
            out.push_back(static_cast<char>(n & 0xFF));
        }
        // One padding character means three characters carry two bytes, two mean that two
        // characters carry one: "TQ" gives 19 and 16, so n = 0x4D0000 and the byte 0x4D. With no
        // padding neither branch runs, which drops a dangling fifth character.
        if (padding == 1 && i + 3 <= length) {
            const std::uint32_t n = (sextet(text, i) << 18) | (sextet(text, i + 1) << 12) | (sextet(text, i + 2) << 6);
            out.push_back(static_cast<char>(n >> 16));
            out.push_back(static_cast<char>((n >> 8) & 0xFF));
        } else if (padding == 2 && i + 2 <= length) {
            const std::uint32_t n = (sextet(text, i) << 18) | (sextet(text, i + 1) << 12);
            out.push_back(static_cast<char>(n >> 16));
        }
        return out;
    } catch (const std::bad_alloc&) {
        return {};
    }
}

}  // namespace kesta::vor::internal
