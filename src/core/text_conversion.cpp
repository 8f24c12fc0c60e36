/*
 * Wraps the platform's conversions in two families: lenient ones that replace bad input and report
 * through bool, and strict ones that throw. The std::string overloads of the lenient family go
 * through the pointer versions and so share their rules.
 */
#include "core/text_conversion.h"

#include <cstring>
#include <cwchar>
#include <new>
#include <stdexcept>
#include <string_view>

#include "platform/text.h"

namespace kesta::vor::internal {

bool Utf8ToWide(const char* in, std::wstring& out) {
    if (!in) return false;
    try {
        out = platform::utf8ToWideLenient(std::string_view(in, std::strlen(in)));
    } catch (const std::bad_alloc&) {
        return false;
    }
    return true;
}

// Passing c_str() drops the length, so "ab", NUL, "cd" converts to "ab" only.
bool Utf8ToWide(const std::string& in, std::wstring& out) { return Utf8ToWide(in.c_str(), out); }

bool WideToUtf8(const wchar_t* in, std::string& out) {
    if (!in) {
        out.clear();
        return true;
    }
    try {
        // The result is assigned only after the conversion succeeds, so running out of memory in
        // it leaves out as it was.
        out = platform::wideToUtf8Lenient(std::wstring_view(in, std::wcslen(in)));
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
    // Throwing before the assignment keeps out unchanged for a caller that catches the error.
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
