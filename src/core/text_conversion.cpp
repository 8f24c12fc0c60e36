#include "core/text_conversion.h"

#include <cstring>
#include <cwchar>
#include <new>
#include <stdexcept>
#include <string_view>

#include "platform/text.h"

namespace kesta::vor::internal {
namespace {

constexpr wchar_t kReplacement = 0xFFFD;

bool validCodePoint(char32_t c) { return c <= 0x10FFFF && !(c >= 0xD800 && c <= 0xDFFF); }

// Decodes UTF-8, replacing each maximal ill-formed subsequence with U+FFFD, so
// text from outside never makes a conversion fail.
std::wstring decodeLenient(std::string_view in) {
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

std::string encodeLenient(std::wstring_view in) {
    std::string out;
    out.reserve(in.size());
    for (wchar_t wc : in) {
        char32_t c = static_cast<char32_t>(wc);
        if (!validCodePoint(c)) c = kReplacement;
        if (c < 0x80) {
            out.push_back(static_cast<char>(c));
        } else if (c < 0x800) {
            out.push_back(static_cast<char>(0xC0 | (c >> 6)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        } else if (c < 0x10000) {
            out.push_back(static_cast<char>(0xE0 | (c >> 12)));
            out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        } else {
            out.push_back(static_cast<char>(0xF0 | (c >> 18)));
            out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        }
    }
    return out;
}

}  // namespace

bool Utf8ToWide(const char* in, std::wstring& out) {
    if (!in) return false;
    try {
        out = decodeLenient(std::string_view(in, std::strlen(in)));
    } catch (const std::bad_alloc&) {
        return false;
    }
    return true;
}

bool Utf8ToWide(const std::string& in, std::wstring& out) { return Utf8ToWide(in.c_str(), out); }

bool WideToUtf8(const wchar_t* in, std::string& out) {
    if (!in) {
        out.clear();
        return true;
    }
    try {
        out = encodeLenient(std::wstring_view(in, std::wcslen(in)));
    } catch (const std::bad_alloc&) {
        return false;
    }
    return true;
}

bool WideToUtf8(const std::wstring& in, std::string& out) { return WideToUtf8(in.c_str(), out); }

bool CopyNativeString(const std::wstring& in, std::wstring& out) {
    out = in;
    return true;
}

bool Utf16ToUtf8(const std::wstring& in, std::string& out) {
    auto converted = platform::wideToUtf8(in);
    if (!converted) throw std::range_error("wide text is not valid Unicode");
    out = std::move(*converted);
    return true;
}

bool Utf8ToUtf16(const std::string& in, std::wstring& out) {
    auto converted = platform::utf8ToWide(in);
    if (!converted) throw std::range_error("text is not valid UTF-8");
    out = std::move(*converted);
    return true;
}

}  // namespace kesta::vor::internal
