/*
 * Escapes text byte by byte for URIs, query strings and form bodies, with one shared test for the
 * characters that stay as they are. UrlEscape replaces its output, while BuildQueryString and
 * FormUrlEncode append to theirs, so their callers decide what comes before.
 */
#include "core/url_encoding.h"

#include "platform/text.h"

namespace kesta::vor::internal {
namespace {

// ASCII only, whatever locale the host program has set.
bool asciiAlnum(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}

bool unreserved(unsigned char c) { return asciiAlnum(c) || c == '-' || c == '.' || c == '_' || c == '~'; }

}  // namespace

bool UrlEscape(const std::wstring& in, std::wstring& out) {
    out.clear();
    if (in.empty()) return true;
    auto utf8 = platform::wideToUtf8(in);
    // out is already empty here, so text that cannot be converted leaves nothing of an earlier
    // value behind.
    if (!utf8) return true;
    static constexpr wchar_t kHex[] = L"0123456789ABCDEF";
    std::wstring escaped;
    // Three characters per byte is the worst case, so the loop never has to grow the buffer.
    escaped.reserve(utf8->size() * 3);
    for (unsigned char c : *utf8) {
        if (unreserved(c)) {
            escaped.push_back(static_cast<wchar_t>(c));
        } else {
            escaped.push_back(L'%');
            // The high four bits come first: byte 0xC3 gives 12 and 3, so "%C3". Taking c as
            // unsigned keeps both indexes within 0 to 15.
            escaped.push_back(kHex[c >> 4]);
            escaped.push_back(kHex[c & 15]);
        }
    }
    out = std::move(escaped);
    return true;
}

bool BuildQueryString(const QueryParameters* pairs, std::wstring& out) {
    if (!pairs) return false;
    for (const auto& [name, value] : *pairs) {
        std::wstring escapedName, escapedValue;
        UrlEscape(name, escapedName);
        UrlEscape(value, escapedValue);
        // Testing out and not the pair's position also joins to earlier text: "a=1" followed by
        // the pair b, 2 gives "a=1&b=2".
        if (!out.empty()) out += L'&';
        out += escapedName;
        out += L'=';
        out += escapedValue;
    }
    return true;
}

bool BuildQueryString(const QueryParameters& pairs, std::wstring& out) { return BuildQueryString(&pairs, out); }

bool FormUrlEncode(const char* text, std::string& out) {
    if (!text) return true;
    static constexpr char kHex[] = "0123456789abcdef";
    for (const char* p = text; *p; ++p) {
        // char may be signed; without the cast a byte above 127 could give a negative index into
        // kHex.
        const auto c = static_cast<unsigned char>(*p);
        if (unreserved(c)) {
            out.push_back(static_cast<char>(c));
        } else if (c == ' ') {
            out.push_back('+');
        } else {
            out.push_back('%');
            out.push_back(kHex[c >> 4]);
            out.push_back(kHex[c & 15]);
        }
    }
    return true;
}

}  // namespace kesta::vor::internal
