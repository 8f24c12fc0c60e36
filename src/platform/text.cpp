#include "platform/text.h"

namespace platform {
namespace {

bool validCodePoint(char32_t c) { return c <= 0x10FFFF && !(c >= 0xD800 && c <= 0xDFFF); }

bool isXmlCharacter(char32_t c) {
    return c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) || (c >= 0xE000 && c <= 0xFFFD) ||
           (c >= 0x10000 && c <= 0x10FFFF);
}

// Text that passes this is encoded by the lenient encoders below exactly as
// the strict conversions must encode it.
bool allValidCodePoints(std::wstring_view in) {
    for (wchar_t wc : in)
        if (!validCodePoint(static_cast<char32_t>(wc))) return false;
    return true;
}

}  // namespace

std::string xmlCharactersOnly(std::string_view utf8) {
    std::wstring wide = utf8ToWideLenient(utf8);
    std::erase_if(wide, [](wchar_t c) { return !isXmlCharacter(static_cast<char32_t>(c)); });
    return wideToUtf8Lenient(wide);
}

std::optional<std::wstring> utf8ToWide(std::string_view in) {
    std::wstring out;
    out.reserve(in.size());
    for (std::size_t i = 0; i < in.size();) {
        unsigned char b = static_cast<unsigned char>(in[i]);
        char32_t c;
        std::size_t len;
        if (b < 0x80) { c = b; len = 1; }
        else if ((b & 0xE0) == 0xC0) { c = b & 0x1F; len = 2; }
        else if ((b & 0xF0) == 0xE0) { c = b & 0x0F; len = 3; }
        else if ((b & 0xF8) == 0xF0) { c = b & 0x07; len = 4; }
        else return std::nullopt;
        if (i + len > in.size()) return std::nullopt;
        for (std::size_t k = 1; k < len; ++k) {
            unsigned char cb = static_cast<unsigned char>(in[i + k]);
            if ((cb & 0xC0) != 0x80) return std::nullopt;
            c = (c << 6) | (cb & 0x3F);
        }
        // Overlong forms are invalid.
        static constexpr char32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
        if (c < kMin[len] || !validCodePoint(c)) return std::nullopt;
        out.push_back(static_cast<wchar_t>(c));
        i += len;
    }
    return out;
}

std::optional<std::string> wideToUtf8(std::wstring_view in) {
    if (!allValidCodePoints(in)) return std::nullopt;
    std::string out;
    appendUtf8Lenient(out, in);
    return out;
}

std::optional<std::string> wideToUtf16le(std::wstring_view in) {
    if (!allValidCodePoints(in)) return std::nullopt;
    std::string out;
    appendUtf16leLenient(out, in);
    return out;
}

std::optional<std::wstring> utf16leToWide(std::string_view in) {
    if (in.size() % 2 != 0) return std::nullopt;
    std::wstring out;
    out.reserve(in.size() / 2);
    auto unitAt = [&in](std::size_t i) {
        return static_cast<char32_t>(static_cast<unsigned char>(in[i]) |
                                     (static_cast<unsigned char>(in[i + 1]) << 8));
    };
    for (std::size_t i = 0; i < in.size(); i += 2) {
        char32_t u = unitAt(i);
        if (u >= 0xD800 && u <= 0xDBFF) {
            if (i + 3 >= in.size()) return std::nullopt;
            char32_t lo = unitAt(i + 2);
            if (lo < 0xDC00 || lo > 0xDFFF) return std::nullopt;
            out.push_back(static_cast<wchar_t>(0x10000 + ((u - 0xD800) << 10) + (lo - 0xDC00)));
            i += 2;
        } else if (u >= 0xDC00 && u <= 0xDFFF) {
            return std::nullopt;
        } else {
            out.push_back(static_cast<wchar_t>(u));
        }
    }
    return out;
}

constexpr wchar_t kReplacement = 0xFFFD;

// Decodes UTF-8, replacing each maximal ill-formed subsequence with U+FFFD, so
// text from outside never makes a conversion fail.
std::wstring utf8ToWideLenient(std::string_view in) {
    std::wstring out;
    out.reserve(in.size());
    std::size_t i = 0;
    while (i < in.size()) {
        const auto b = static_cast<unsigned char>(in[i]);
        if (b < 0x80) {
            out.push_back(static_cast<wchar_t>(b));
            ++i;
            continue;
        }
        int need = 0;
        unsigned char lo = 0x80, hi = 0xBF;
        if (b >= 0xC2 && b <= 0xDF) need = 1;
        else if (b == 0xE0) { need = 2; lo = 0xA0; }
        else if (b == 0xED) { need = 2; hi = 0x9F; }
        else if (b >= 0xE1 && b <= 0xEF) need = 2;
        else if (b == 0xF0) { need = 3; lo = 0x90; }
        else if (b >= 0xF1 && b <= 0xF3) need = 3;
        else if (b == 0xF4) { need = 3; hi = 0x8F; }
        if (need == 0) {
            out.push_back(kReplacement);
            ++i;
            continue;
        }
        char32_t cp = b & (0x3F >> need);
        std::size_t j = i + 1;
        int got = 0;
        while (got < need && j < in.size()) {
            const auto c = static_cast<unsigned char>(in[j]);
            if (c < lo || c > hi) break;
            cp = (cp << 6) | (c & 0x3F);
            lo = 0x80;
            hi = 0xBF;
            ++j;
            ++got;
        }
        out.push_back(got == need ? static_cast<wchar_t>(cp) : kReplacement);
        i = j;
    }
    return out;
}

std::string wideToUtf8Lenient(std::wstring_view in) {
    std::string out;
    appendUtf8Lenient(out, in);
    return out;
}

void appendUtf8Lenient(std::string& out, std::wstring_view in) {
    std::size_t at = out.size();
    out.resize(at + in.size() * 4);  // room for the longest form; trimmed below
    char* p = out.data();
    for (wchar_t wc : in) {
        char32_t c = static_cast<char32_t>(wc);
        if (!validCodePoint(c)) c = kReplacement;
        if (c < 0x80) {
            p[at++] = static_cast<char>(c);
        } else if (c < 0x800) {
            p[at++] = static_cast<char>(0xC0 | (c >> 6));
            p[at++] = static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            p[at++] = static_cast<char>(0xE0 | (c >> 12));
            p[at++] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            p[at++] = static_cast<char>(0x80 | (c & 0x3F));
        } else {
            p[at++] = static_cast<char>(0xF0 | (c >> 18));
            p[at++] = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            p[at++] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            p[at++] = static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    out.resize(at);
}

void appendUtf16leLenient(std::string& out, std::wstring_view in) {
    std::size_t at = out.size();
    out.resize(at + in.size() * 4);
    char* p = out.data();
    const auto unit = [&](char32_t u) {
        p[at++] = static_cast<char>(u & 0xFF);
        p[at++] = static_cast<char>((u >> 8) & 0xFF);
    };
    for (wchar_t wc : in) {
        char32_t c = static_cast<char32_t>(wc);
        if (!validCodePoint(c)) c = kReplacement;
        if (c < 0x10000) {
            unit(c);
        } else {
            c -= 0x10000;
            unit(0xD800 | (c >> 10));
            unit(0xDC00 | (c & 0x3FF));
        }
    }
    out.resize(at);
}

std::size_t utf16Length(std::wstring_view wide) {
    std::size_t n = 0;
    for (wchar_t c : wide) n += static_cast<char32_t>(c) >= 0x10000 ? 2 : 1;
    return n;
}

}  // namespace platform
