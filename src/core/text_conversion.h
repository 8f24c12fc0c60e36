// Conversions between UTF-8 byte strings and wide strings for the current
// components.
#pragma once

#include <string>

namespace kesta::vor::internal {

// Lenient conversions: ill-formed input becomes U+FFFD, and the text ends at its
// first NUL. They fail (false, out untouched) only for a null input or when
// memory runs out.
bool Utf8ToWide(const char* in, std::wstring& out);
bool Utf8ToWide(const std::string& in, std::wstring& out);
// A null input gives an empty text and true.
bool WideToUtf8(const wchar_t* in, std::string& out);
bool WideToUtf8(const std::wstring& in, std::string& out);

// Plain copy; always true.
bool CopyNativeString(const std::wstring& in, std::wstring& out);

// Strict conversions of the whole text: ill-formed input throws std::range_error,
// which callers let propagate. True otherwise.
bool Utf16ToUtf8(const std::wstring& in, std::string& out);
bool Utf8ToUtf16(const std::string& in, std::wstring& out);

}  // namespace kesta::vor::internal
