#include "platform/text.h"

#include <algorithm>
#include <cstring>

#include "platform/text_runs.h"

namespace platform {
namespace {

constexpr char32_t kReplacement = 0xFFFD;

bool validCodePoint(char32_t c) { return c <= 0x10FFFF && !(c >= 0xD800 && c <= 0xDFFF); }

bool isXmlCharacter(char32_t c) {
    return c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) || (c >= 0xE000 && c <= 0xFFFD) ||
           (c >= 0x10000 && c <= 0x10FFFF);
}

// What a conversion does with ill-formed input: fail, or put U+FFFD in its place.
enum class Strictness { refuse, replace };

constexpr char32_t kIllFormed = 0xFFFFFFFF;

// Decodes the sequence at in[i], whose first byte is not ASCII, and moves `i`
// past it: a well-formed sequence gives its code point, a maximal ill-formed
// subsequence gives kIllFormed. The ranges of the first two bytes shut out
// overlong forms, surrogates and what lies beyond U+10FFFF.
char32_t decodeSequence(std::string_view in, std::size_t& i) {
    const auto b = static_cast<unsigned char>(in[i]);
    int need = 0;
    unsigned char lo = 0x80, hi = 0xBF;
    if (b >= 0xC2 && b <= 0xDF) need = 1;
    else if (b == 0xE0) { need = 2; lo = 0xA0; }
    else if (b == 0xED) { need = 2; hi = 0x9F; }
    else if (b >= 0xE1 && b <= 0xEF) need = 2;
    else if (b == 0xF0) { need = 3; lo = 0x90; }
    else if (b >= 0xF1 && b <= 0xF3) need = 3;
    else if (b == 0xF4) { need = 3; hi = 0x8F; }
    ++i;
    if (need == 0) return kIllFormed;
    char32_t cp = b & (0x3F >> need);
    int got = 0;
    while (got < need && i < in.size()) {
        const auto c = static_cast<unsigned char>(in[i]);
        if (c < lo || c > hi) break;
        cp = (cp << 6) | (c & 0x3F);
        lo = 0x80;
        hi = 0xBF;
        ++i;
        ++got;
    }
    return got == need ? cp : kIllFormed;
}

// Replaces `out` with the decoded text. Ill-formed sequences either fail the
// decoding or each become one U+FFFD; well-formed UTF-8 is decoded alike.
template <Strictness strictness>
bool decodeUtf8(std::string_view in, std::wstring& out) {
    out.resize(in.size());  // never more characters than bytes
    wchar_t* p = out.data();
    std::size_t i = 0, o = 0;
    for (;;) {
        const std::size_t run = text_runs::widenAscii(in.data() + i, in.size() - i, p + o);
        i += run;
        o += run;
        if (i == in.size()) break;
        char32_t c = decodeSequence(in, i);
        if (c == kIllFormed) {
            if constexpr (strictness == Strictness::refuse) return false;
            c = kReplacement;
        }
        p[o++] = static_cast<wchar_t>(c);
    }
    out.resize(o);
    return true;
}

void putUtf8(char* p, std::size_t& o, char32_t c) {
    if (c < 0x80) {
        p[o++] = static_cast<char>(c);
    } else if (c < 0x800) {
        p[o++] = static_cast<char>(0xC0 | (c >> 6));
        p[o++] = static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        p[o++] = static_cast<char>(0xE0 | (c >> 12));
        p[o++] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        p[o++] = static_cast<char>(0x80 | (c & 0x3F));
    } else {
        p[o++] = static_cast<char>(0xF0 | (c >> 18));
        p[o++] = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        p[o++] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        p[o++] = static_cast<char>(0x80 | (c & 0x3F));
    }
}

// Grows `out` to `size`; should memory run out, `out` is left as it was at `start`.
void growKeeping(std::string& out, std::size_t start, std::size_t size) {
    try {
        out.resize(size);
    } catch (...) {
        out.resize(start);
        throw;
    }
}

// Appends `in` to `out` as UTF-8. What is not a code point either fails the
// encoding (`out` then holds a part of it) or becomes U+FFFD.
template <Strictness strictness>
bool encodeUtf8(std::string& out, std::wstring_view in) {
    const std::size_t start = out.size();
    const std::size_t n = in.size();
    out.resize(start + n);  // a byte a character while the text is ASCII
    std::size_t i = text_runs::narrowAscii(in.data(), n, out.data() + start);
    if (i == n) return true;
    std::size_t o = start + i;
    growKeeping(out, start, o + 4 * (n - i));  // from the first other character, room for the longest forms
    char* p = out.data();
    do {
        auto c = static_cast<char32_t>(in[i++]);
        if (!validCodePoint(c)) {
            if constexpr (strictness == Strictness::refuse) return false;
            c = kReplacement;
        }
        putUtf8(p, o, c);
        const std::size_t run = text_runs::narrowAscii(in.data() + i, n - i, p + o);
        i += run;
        o += run;
    } while (i < n);
    out.resize(o);
    return true;
}

// Appends `in` to `out` as UTF-16LE, with the same choice for what is not a code point.
template <Strictness strictness>
bool encodeUtf16le(std::string& out, std::wstring_view in) {
    const std::size_t start = out.size();
    const std::size_t n = in.size();
    out.resize(start + 2 * n);  // one code unit a character while they take one
    char* p = out.data();
    const auto unit = [&p](std::size_t& o, char32_t u) {
        p[o++] = static_cast<char>(u & 0xFF);
        p[o++] = static_cast<char>((u >> 8) & 0xFF);
    };
    const auto oneUnit = [](char32_t c) { return c < 0xD800 || (c >= 0xE000 && c < 0x10000); };
    std::size_t i = 0, o = start;
    for (;;) {
        const std::size_t run = text_runs::narrowUtf16le(in.data() + i, n - i, p + o);
        i += run;
        o += 2 * run;
        if (i == n) return true;
        const auto c = static_cast<char32_t>(in[i]);
        if (!oneUnit(c)) break;
        unit(o, c);
        ++i;
    }
    growKeeping(out, start, o + 4 * (n - i));  // from the first character beyond one unit, room for pairs
    p = out.data();
    do {
        auto c = static_cast<char32_t>(in[i++]);
        if (!validCodePoint(c)) {
            if constexpr (strictness == Strictness::refuse) return false;
            c = kReplacement;
        }
        if (c < 0x10000) {
            unit(o, c);
        } else {
            c -= 0x10000;
            unit(o, 0xD800 | (c >> 10));
            unit(o, 0xDC00 | (c & 0x3FF));
        }
        const std::size_t run = text_runs::narrowUtf16le(in.data() + i, n - i, p + o);
        i += run;
        o += 2 * run;
    } while (i < n);
    out.resize(o);
    return true;
}

}  // namespace

// In one pass: a well-formed sequence XML carries is copied as it is, as its
// code point would encode to the same bytes.
std::string xmlCharactersOnly(std::string_view in) {
    const std::size_t n = in.size();
    std::string out;
    out.resize(n);  // while the text is well-formed, never longer than it
    char* p = out.data();
    bool roomForReplacements = false;
    std::size_t i = 0, o = 0;
    for (;;) {
        const std::size_t run = text_runs::copyPrintableAscii(in.data() + i, n - i, p + o);
        i += run;
        o += run;
        if (i == n) break;
        const auto b = static_cast<unsigned char>(in[i]);
        if (b < 0x80) {
            if (isXmlCharacter(b)) p[o++] = in[i];
            ++i;
            continue;
        }
        const std::size_t from = i;
        const char32_t c = decodeSequence(in, i);
        if (c == kIllFormed) {
            if (!roomForReplacements) {
                // Each byte from here on takes at most the three of a U+FFFD.
                out.resize(o + 3 * (n - from));
                p = out.data();
                roomForReplacements = true;
            }
            putUtf8(p, o, kReplacement);
        } else if (isXmlCharacter(c)) {
            std::memcpy(p + o, in.data() + from, i - from);
            o += i - from;
        }
    }
    out.resize(o);
    return out;
}

std::optional<std::wstring> utf8ToWide(std::string_view in) {
    std::wstring out;
    if (!decodeUtf8<Strictness::refuse>(in, out)) return std::nullopt;
    return out;
}

std::optional<std::string> wideToUtf8(std::wstring_view in) {
    std::string out;
    if (!encodeUtf8<Strictness::refuse>(out, in)) return std::nullopt;
    return out;
}

std::optional<std::string> wideToUtf16le(std::wstring_view in) {
    std::string out;
    if (!encodeUtf16le<Strictness::refuse>(out, in)) return std::nullopt;
    return out;
}

std::optional<std::wstring> utf16leToWide(std::string_view in) {
    if (in.size() % 2 != 0) return std::nullopt;
    std::wstring out;
    out.resize(in.size() / 2);  // never more characters than code units
    wchar_t* p = out.data();
    const char* s = in.data();
    const std::size_t n = in.size();
    const auto unitAt = [s](std::size_t i) {
        return static_cast<char32_t>(static_cast<unsigned char>(s[i]) | (static_cast<unsigned char>(s[i + 1]) << 8));
    };
    std::size_t i = 0, o = 0;
    for (;;) {
        const std::size_t run = text_runs::widenUtf16le(s + i, (n - i) / 2, p + o);
        i += 2 * run;
        o += run;
        if (i == n) break;
        const char32_t u = unitAt(i);
        if (u < 0xD800 || u > 0xDFFF) {
            p[o++] = static_cast<wchar_t>(u);
            i += 2;
            continue;
        }
        if (u >= 0xDC00 || i + 3 >= n) return std::nullopt;
        const char32_t lo = unitAt(i + 2);
        if (lo < 0xDC00 || lo > 0xDFFF) return std::nullopt;
        p[o++] = static_cast<wchar_t>(0x10000 + ((u - 0xD800) << 10) + (lo - 0xDC00));
        i += 4;
    }
    out.resize(o);
    return out;
}

std::wstring utf8ToWideLenient(std::string_view in) {
    std::wstring out;
    decodeUtf8<Strictness::replace>(in, out);
    return out;
}

std::string wideToUtf8Lenient(std::wstring_view in) {
    std::string out;
    encodeUtf8<Strictness::replace>(out, in);
    return out;
}

void appendUtf8Lenient(std::string& out, std::wstring_view in) { encodeUtf8<Strictness::replace>(out, in); }

void appendUtf16leLenient(std::string& out, std::wstring_view in) { encodeUtf16le<Strictness::replace>(out, in); }

bool isAscii(std::string_view text) {
    return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

std::size_t utf16Length(std::wstring_view wide) {
    return wide.size() + text_runs::countBeyondBmp(wide.data(), wide.size());
}

std::wstring_view decimalText(std::uint64_t value, DecimalDigits& buffer) {
    std::size_t first = buffer.size();
    do {
        buffer[--first] = static_cast<wchar_t>(L'0' + value % 10);
        value /= 10;
    } while (value != 0);
    return std::wstring_view(buffer.data() + first, buffer.size() - first);
}

}  // namespace platform
