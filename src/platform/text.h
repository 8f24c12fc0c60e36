// Unicode conversions at the platform boundary.
//
// Wide text inside the library holds one code point per element. Wherever wide
// text leaves the process (files, stored blobs) it is UTF-16LE, counted in UTF-16
// code units.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

// Strict conversions: invalid input gives nullopt.
std::optional<std::wstring> utf8ToWide(std::string_view utf8);
std::optional<std::string> wideToUtf8(std::wstring_view wide);

// Lenient conversions for text from outside: each ill-formed UTF-8 sequence
// (or invalid code point) becomes U+FFFD instead of failing the conversion.
std::wstring utf8ToWideLenient(std::string_view utf8);
std::string wideToUtf8Lenient(std::wstring_view wide);
// Append `wide` to `out` as UTF-8 or UTF-16LE, code points neither can carry
// (lone surrogates, beyond U+10FFFF) as U+FFFD: for text written out often,
// into a buffer that is kept.
void appendUtf8Lenient(std::string& out, std::wstring_view wide);
void appendUtf16leLenient(std::string& out, std::wstring_view wide);

// The text as an XML 1.0 document can carry it, taken by code point: each
// ill-formed UTF-8 sequence becomes U+FFFD, and what XML has no place for (C0
// controls other than tab, LF and CR; U+FFFE; U+FFFF) is dropped. Every text
// that goes into a document the library writes or hands out passes here.
std::string xmlCharactersOnly(std::string_view utf8);

// UTF-16LE byte strings. Lone surrogates in input are invalid.
std::optional<std::string> wideToUtf16le(std::wstring_view wide);
std::optional<std::wstring> utf16leToWide(std::string_view bytes);

// True when every byte is below 0x80: such text is the same in UTF-8, in wide
// text and through any of the lenient conversions.
bool isAscii(std::string_view text);

// Number of UTF-16 code units the wide text takes.
std::size_t utf16Length(std::wstring_view wide);

// Room for the decimal digits of any 64-bit count.
using DecimalDigits = std::array<wchar_t, 20>;
// The decimal digits of `value`, written at the end of `buffer`: for names and
// fields built often, where std::to_wstring's formatting costs more than the rest.
std::wstring_view decimalText(std::uint64_t value, DecimalDigits& buffer);

}  // namespace platform
