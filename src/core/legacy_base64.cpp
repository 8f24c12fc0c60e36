/*
 * Converts between bytes and line-broken base64 text. The two public functions reject null or
 * empty input, run a file-local encoder or decoder, and turn an allocation failure into a logged
 * false. The caller's string is assigned only from a finished result, so it keeps its old content
 * on failure.
 */
#include "core/legacy_base64.h"

#include <new>

#include "logging/legacy_logger.h"

namespace {

constexpr const char* kComponent = "Utilities";
constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
// Full 3-byte groups per line: 19 groups make 76 characters.
constexpr std::uint32_t kGroupsPerLine = 19;

std::string encodeLineBroken(const unsigned char* data, std::uint32_t length) {
    const std::uint32_t groups = length / 3;
    std::string out;
    // Exact size of the result: 58 bytes need 20 groups of four characters plus one line break, 80
    // + 2 = 82.
    out.reserve((std::size_t{length} + 2) / 3 * 4 + groups / kGroupsPerLine * 2);
    for (std::uint32_t g = 0; g < groups; ++g) {
        const unsigned char* p = data + 3 * g;
        const std::uint32_t n = (p[0] << 16) | (p[1] << 8) | p[2];
        out.push_back(kAlphabet[(n >> 18) & 63]);
        out.push_back(kAlphabet[(n >> 12) & 63]);
        out.push_back(kAlphabet[(n >> 6) & 63]);
        out.push_back(kAlphabet[n & 63]);
        // The break also follows a last line that is exactly full, so 57 bytes give 76 characters
        // and then CR LF.
        if ((g + 1) % kGroupsPerLine == 0) out += "\r\n";
    }
    // The leftover bytes follow the last line directly.
    const std::uint32_t rest = length - 3 * groups;
    // Missing bytes count as zero bits and "=" fills the group to four: the single byte 0x4D gives
    // sextets 19 and 16, hence "TQ==".
    if (rest > 0) {
        const unsigned char* p = data + 3 * groups;
        const std::uint32_t n = (p[0] << 16) | (rest == 2 ? p[1] << 8 : 0);
        out.push_back(kAlphabet[(n >> 18) & 63]);
        out.push_back(kAlphabet[(n >> 12) & 63]);
        out.push_back(rest == 2 ? kAlphabet[(n >> 6) & 63] : '=');
        out.push_back('=');
    }
    return out;
}

int sextetOf(char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

std::string decodeSkippingOthers(const char* text, std::uint32_t length) {
    std::string out;
    // An upper bound: three bytes for every four characters, and at most two more from an
    // incomplete last group.
    out.reserve(length / 4 * 3 + 2);
    std::uint32_t bits = 0;
    int count = 0;
    for (std::uint32_t i = 0; i < length && text[i] != '\0'; ++i) {
        const int v = sextetOf(text[i]);
        // Skipping leaves `bits` and `count` alone, so a group of four may continue across a line
        // break.
        if (v < 0) continue;
        bits = (bits << 6) | static_cast<std::uint32_t>(v);
        if (++count == 4) {
            out.push_back(static_cast<char>(bits >> 16));
            out.push_back(static_cast<char>((bits >> 8) & 0xFF));
            out.push_back(static_cast<char>(bits & 0xFF));
            bits = 0;
            count = 0;
        }
    }
    // A final 2 or 3 characters carry 1 or 2 bytes; a single one carries none.
    if (count == 2) {
        // Two sextets hold 12 bits, of which the low 4 are filler: "TQ" gives 1232, and 1232 >> 4
        // is 0x4D again.
        out.push_back(static_cast<char>(bits >> 4));
    } else if (count == 3) {
        // Three sextets hold 18 bits: two bytes and 2 filler bits, which the shifts drop.
        out.push_back(static_cast<char>(bits >> 10));
        out.push_back(static_cast<char>((bits >> 2) & 0xFF));
    }
    return out;
}

}  // namespace

bool utilEncodeDataInBase64(const unsigned char* data, std::uint32_t length, std::string& out) {
    if (!data || length == 0) {
        Logger::getInstance().logWarn(kComponent, "Invalid arguments to utilEncodeDataInBase64");
        return false;
    }
    try {
        out = encodeLineBroken(data, length);
    } catch (const std::bad_alloc&) {
        Logger::getInstance().logWarn(kComponent, "Failed in memory allocation in utilEncodeDataInBase64");
        return false;
    }
    return true;
}

bool utilDecodeBase64Data(const char* text, std::uint32_t length, std::string& out) {
    if (!text || length == 0) {
        Logger::getInstance().logWarn(kComponent, "Invalid arguments to utilDecodeBase64Data");
        return false;
    }
    try {
        std::string decoded = decodeSkippingOthers(text, length);
        // The decoded bytes are taken as a C string.
        out.assign(decoded.c_str());
    } catch (const std::bad_alloc&) {
        Logger::getInstance().logWarn(kComponent, "Failed in memory allocation in utilDecodeBase64Data");
        return false;
    }
    return true;
}
