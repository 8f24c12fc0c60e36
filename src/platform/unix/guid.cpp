/*
 * Makes random version 4 GUIDs and turns them into text. guidToUuidText() writes the bytes in
 * array order as lowercase hex with dashes, and guidToRegistryString() builds on it, adding braces
 * and capitals.
 */
#include "platform/guid.h"

#include <openssl/rand.h>

#include <cctype>

#include "platform/crypto/openssl_runtime.h"

namespace platform {
namespace {

// Where the text form has its dashes.
bool dashAt(std::size_t i) { return i == 8 || i == 13 || i == 18 || i == 23; }

}  // namespace

std::optional<Guid> newGuid() {
    Guid g{};
    // Without good random bytes there is no GUID at all, rather than one that might repeat.
    if (RAND_bytes(g.data(), static_cast<int>(g.size())) != 1) return std::nullopt;
    g[6] = static_cast<std::uint8_t>((g[6] & 0x0F) | 0x40);  // version 4
    g[8] = static_cast<std::uint8_t>((g[8] & 0x3F) | 0x80);  // RFC 4122 variant
    return g;
}

std::wstring guidToRegistryString(const Guid& g) {
    std::wstring s = L"{";
    for (char c : guidToUuidText(g)) s.push_back(static_cast<wchar_t>(std::toupper(static_cast<unsigned char>(c))));
    s.push_back(L'}');
    return s;
}

std::string guidToUuidText(const Guid& g) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string text;
    text.reserve(kUuidTextLength);
    for (std::uint8_t byte : g) {
        // The test is on the output length: after four bytes it is 8, so a dash goes in before the
        // fifth.
        if (dashAt(text.size())) text.push_back('-');
        text.push_back(kHex[byte >> 4]);
        text.push_back(kHex[byte & 15]);
    }
    return text;
}

// Checks the form only: either letter case passes, and the version and variant digits are not
// looked at.
bool isUuidText(std::string_view text) {
    if (text.size() != kUuidTextLength) return false;
    for (std::size_t i = 0; i < text.size(); ++i)
        if (dashAt(i) ? text[i] != '-' : !std::isxdigit(static_cast<unsigned char>(text[i]))) return false;
    return true;
}

}  // namespace platform
