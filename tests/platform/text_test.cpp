/*
 * Tests the conversions between UTF-8, UTF-16LE and wide text, decimal output, and the filter for
 * characters allowed in XML. The strict converters answer nullopt for ill-formed input, while the
 * lenient ones put U+FFFD in its place. The first tests check single inputs; the later ones set
 * each pattern between runs of plain ASCII of many lengths, so that a fast path for ASCII has to
 * hand over correctly at every position. The expected text is then the pattern's own result with
 * the same runs around it.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>

#include "platform/text.h"

namespace {

TEST(PlatformText, Utf16leRoundTripsAndCountsCodeUnits) {
    const std::wstring text = L"a\u00e9\u20ac\U0001F600";
    auto bytes = platform::wideToUtf16le(text);
    ASSERT_TRUE(bytes);
    // Four characters but five code units, as U+1F600 becomes the pair D83D DE00, hence ten bytes
    // with the low byte first. The length is given because the text contains zero bytes.
    EXPECT_EQ(*bytes, std::string("a\0\xe9\0\xac\x20\x3d\xd8\x00\xde", 10));
    EXPECT_EQ(platform::utf16Length(text), 5u);
    EXPECT_EQ(platform::utf16leToWide(*bytes), text);
}

TEST(PlatformText, DecimalTextIsWhatToWstringWrites) {
    // Zero, one digit, the first number with two digits, and the largest 32-bit and 64-bit values,
    // the last with 20 digits.
    for (const std::uint64_t value : {std::uint64_t{0}, std::uint64_t{7}, std::uint64_t{10}, std::uint64_t{4294967295u},
                                      std::uint64_t{18446744073709551615u}}) {
        platform::DecimalDigits buffer;
        EXPECT_EQ(platform::decimalText(value, buffer), std::to_wstring(value)) << value;
    }
}

TEST(PlatformText, InvalidInputIsRefused) {
    EXPECT_FALSE(platform::utf8ToWide("\xC3"));                 // truncated sequence
    EXPECT_FALSE(platform::utf8ToWide("\xC0\xAF"));             // overlong
    EXPECT_FALSE(platform::utf8ToWide("\xED\xA0\x80"));         // surrogate
    EXPECT_FALSE(platform::utf16leToWide(std::string("\x00\xD8", 2)));  // lone high surrogate
    EXPECT_FALSE(platform::utf16leToWide(std::string("a", 1)));         // odd length
    // A surrogate is no character on its own, so wide text that holds one cannot be encoded
    // either.
    EXPECT_FALSE(platform::wideToUtf8(std::wstring(1, static_cast<wchar_t>(0xDC00))));
    // Two well-formed inputs as a counter-check, so that refusing everything would not pass.
    EXPECT_EQ(platform::utf8ToWide("\xE2\x82\xAC"), L"\u20ac");
    EXPECT_EQ(platform::wideToUtf8(L"\U0001F600"), "\xF0\x9F\x98\x80");
}

// Two outcomes are kept apart: a well-formed character that is not allowed disappears, while
// ill-formed bytes become U+FFFD. In EF 01 BF BF the 01 is dropped and each of the other three
// bytes is replaced, giving three U+FFFD.
TEST(PlatformText, XmlCharactersAreKeptByCodePoint) {
    struct Case {
        const char* name;
        std::string in;
        std::string out;
    };
    const Case cases[] = {
        {"plain text and markup", "a <b> & \"c\"", "a <b> & \"c\""},
        {"tab, LF and CR stay", "a\tb\nc\rd", "a\tb\nc\rd"},
        {"other C0 controls go", std::string("a\x01" "b\x1F" "c\x00" "d", 7), "abcd"},
        {"U+FFFE and U+FFFF go", "a\xEF\xBF\xBE" "b\xEF\xBF\xBF" "c", "abc"},
        {"U+FFFD, U+D7FF, U+E000 and beyond the BMP stay", "\xEF\xBF\xBD\xED\x9F\xBF\xEE\x80\x80\xF0\x9F\x98\x80",
         "\xEF\xBF\xBD\xED\x9F\xBF\xEE\x80\x80\xF0\x9F\x98\x80"},
        // Byte by byte, dropping 01 would join EF and BF BF into U+FFFF.
        {"a control inside an ill-formed sequence", "a\xEF\x01\xBF\xBF" "b",
         "a\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD" "b"},
        {"an encoded surrogate is ill-formed", "\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
    };
    for (const Case& c : cases) EXPECT_EQ(platform::xmlCharactersOnly(c.in), c.out) << c.name;
}

// Each pattern between ASCII runs of lengths around the converters' blocks of
// sixteen: right after a run, at the very start or end, and where the output
// sized for a byte or a code unit a character must grow.
constexpr std::size_t kRunLengths[] = {0, 1, 7, 15, 16, 17, 31, 32, 33, 100};

std::string asciiRun(std::size_t n) { return std::string(n, 'a'); }
std::wstring wideRun(std::size_t n) { return std::wstring(n, L'a'); }
// The length of 2 is needed: without it the literal would end at its zero byte and only "a" would
// be added.
std::string utf16leRun(std::size_t n) {
    std::string units;
    for (std::size_t i = 0; i < n; ++i) units += std::string("a\0", 2);
    return units;
}
std::wstring wideOf(std::initializer_list<char32_t> codes) {
    std::wstring text;
    for (char32_t c : codes) text.push_back(static_cast<wchar_t>(c));
    return text;
}
// The replacement character: EF BF BD in UTF-8, FD FF in UTF-16LE.
constexpr char32_t kFffd = 0xFFFD;

TEST(PlatformText, Utf8BetweenAsciiRunsDecodesAsAlone) {
    struct Case {
        const char* name;
        std::string utf8;
        // What the lenient converter gives. For valid input the strict one has to give the same.
        std::wstring lenient;
        bool valid;
    };
    // The number of U+FFFD depends on how far a sequence was valid. F0 9F 98 is a proper beginning
    // that was cut off and becomes one. In ED A0 80 the A0 may not follow ED, so none of the three
    // bytes belongs to a sequence and each becomes one.
    const Case cases[] = {
        {"nothing", "", L"", true},
        {"two bytes", "\xC3\xA9", L"\u00e9", true},
        {"three bytes", "\xE2\x82\xAC", L"\u20ac", true},
        {"four bytes", "\xF0\x9F\x98\x80", L"\U0001F600", true},
        {"a NUL", std::string("\0", 1), std::wstring(1, L'\0'), true},
        {"DEL", "\x7F", L"\x7F", true},
        {"an encoded U+FFFD", "\xEF\xBF\xBD", wideOf({kFffd}), true},
        {"two sequences in a row", "\xC3\xA9\xE2\x82\xAC", L"\u00e9\u20ac", true},
        {"a stray continuation byte", "\x80", wideOf({kFffd}), false},
        {"a byte no sequence starts with", "\xFF", wideOf({kFffd}), false},
        {"a truncated two-byte sequence", "\xC3", wideOf({kFffd}), false},
        {"a truncated four-byte sequence", "\xF0\x9F\x98", wideOf({kFffd}), false},
        {"an overlong form", "\xC0\xAF", wideOf({kFffd, kFffd}), false},
        {"an overlong three-byte form", "\xE0\x80\xAF", wideOf({kFffd, kFffd, kFffd}), false},
        {"an encoded surrogate", "\xED\xA0\x80", wideOf({kFffd, kFffd, kFffd}), false},
        {"beyond U+10FFFF", "\xF4\x90\x80\x80", wideOf({kFffd, kFffd, kFffd, kFffd}), false},
        {"a sequence cut by ASCII", "\xE2\x82" "b", wideOf({kFffd, 'b'}), false},
    };
    for (const Case& c : cases) {
        for (std::size_t before : kRunLengths) {
            // With 0 the pattern ends the input, so a truncated sequence meets the end of the
            // text; with the others it meets an ASCII letter, which must not be swallowed.
            for (std::size_t after : {std::size_t{0}, std::size_t{1}, std::size_t{16}, std::size_t{40}}) {
                const std::string in = asciiRun(before) + c.utf8 + asciiRun(after);
                const std::wstring lenient = wideRun(before) + c.lenient + wideRun(after);
                SCOPED_TRACE(testing::Message() << c.name << ", runs of " << before << " and " << after);
                EXPECT_EQ(platform::utf8ToWideLenient(in), lenient);
                if (c.valid) {
                    EXPECT_EQ(platform::utf8ToWide(in), lenient);
                    // Back again to the very same bytes, which holds only for valid input: U+FFFD
                    // no longer tells what it replaced.
                    EXPECT_EQ(platform::wideToUtf8(lenient), in);
                } else {
                    EXPECT_EQ(platform::utf8ToWide(in), std::nullopt);
                }
            }
        }
    }
}

// The opposite direction, with each pattern checked in UTF-8 and UTF-16LE. Both append functions
// are covered as well as those that return a new string.
TEST(PlatformText, WideBetweenAsciiRunsEncodesAsAlone) {
    struct Case {
        const char* name;
        std::wstring wide;
        std::string utf8;     // lenient
        std::string utf16le;  // lenient
        bool valid;
    };
    // Several cases sit on both sides of a limit where the encoded length changes: U+007F to
    // U+0080 goes from one byte to two, U+07FF to U+0800 from two to three, and U+10000 needs four
    // bytes or two code units. An element of wide text is a whole character here, so D83D followed
    // by DE00 is not joined into U+1F600 but gives two U+FFFD. The negative element is below every
    // upper limit when compared as signed, so it must not slip through a range check.
    const Case cases[] = {
        {"nothing", L"", "", "", true},
        {"a NUL", std::wstring(1, L'\0'), std::string("\0", 1), std::string("\0\0", 2), true},
        {"DEL and U+0080", L"\x7F\x80", "\x7F\xC2\x80", std::string("\x7F\0\x80\0", 4), true},
        {"U+07FF and U+0800", L"\u07FF\u0800", "\xDF\xBF\xE0\xA0\x80", std::string("\xFF\x07\x00\x08", 4), true},
        {"U+7FFF and U+8000", L"\u7FFF\u8000", "\xE7\xBF\xBF\xE8\x80\x80", std::string("\xFF\x7F\x00\x80", 4), true},
        {"around the surrogates", L"\uD7FF\uE000", "\xED\x9F\xBF\xEE\x80\x80", std::string("\xFF\xD7\x00\xE0", 4), true},
        {"U+FFFF", L"\uFFFF", "\xEF\xBF\xBF", "\xFF\xFF", true},
        {"beyond the BMP", L"\U00010000\U0010FFFF", "\xF0\x90\x80\x80\xF4\x8F\xBF\xBF",
         std::string("\x00\xD8\x00\xDC\xFF\xDB\xFF\xDF", 8), true},
        {"a lone high surrogate", wideOf({0xD800}), "\xEF\xBF\xBD", "\xFD\xFF", false},
        {"a lone low surrogate", wideOf({0xDFFF}), "\xEF\xBF\xBD", "\xFD\xFF", false},
        {"a surrogate pair in wide text", wideOf({0xD83D, 0xDE00}), "\xEF\xBF\xBD\xEF\xBF\xBD", "\xFD\xFF\xFD\xFF",
         false},
        {"beyond U+10FFFF", wideOf({0x110000}), "\xEF\xBF\xBD", "\xFD\xFF", false},
        {"a negative element", std::wstring(1, static_cast<wchar_t>(-1)), "\xEF\xBF\xBD", "\xFD\xFF", false},
    };
    // Text that is already in the output; the append functions have to add behind it and leave it
    // alone.
    const std::string kept = "kept ";
    for (const Case& c : cases) {
        for (std::size_t before : kRunLengths) {
            for (std::size_t after : {std::size_t{0}, std::size_t{1}, std::size_t{16}, std::size_t{40}}) {
                const std::wstring in = wideRun(before) + c.wide + wideRun(after);
                const std::string utf8 = asciiRun(before) + c.utf8 + asciiRun(after);
                const std::string utf16le = utf16leRun(before) + c.utf16le + utf16leRun(after);
                SCOPED_TRACE(testing::Message() << c.name << ", runs of " << before << " and " << after);
                EXPECT_EQ(platform::wideToUtf8Lenient(in), utf8);
                std::string out = kept;
                platform::appendUtf8Lenient(out, in);
                EXPECT_EQ(out, kept + utf8);
                // Starts over, so that the UTF-16LE bytes do not follow the UTF-8 of the call
                // before.
                out = kept;
                platform::appendUtf16leLenient(out, in);
                EXPECT_EQ(out, kept + utf16le);
                if (c.valid) {
                    EXPECT_EQ(platform::wideToUtf8(in), utf8);
                    EXPECT_EQ(platform::wideToUtf16le(in), utf16le);
                    EXPECT_EQ(platform::utf16leToWide(utf16le), in);
                    // Two bytes for each code unit. U+10000 with U+10FFFF and no runs gives 8
                    // bytes, so a length of 4 for two elements.
                    EXPECT_EQ(platform::utf16Length(in), utf16le.size() / 2);
                } else {
                    EXPECT_EQ(platform::wideToUtf8(in), std::nullopt);
                    EXPECT_EQ(platform::wideToUtf16le(in), std::nullopt);
                }
            }
        }
    }
}

// Only the strict decoder is tested here. A bad unit has to be noticed after a run of any length,
// and not just at the start of the text.
TEST(PlatformText, IllFormedUtf16leAfterARunIsRefused) {
    const std::string cases[] = {
        std::string("\x00\xD8", 2),          // a high surrogate at the end
        std::string("\x00\xD8" "b\0", 4),     // a high surrogate before an ASCII unit
        std::string("\x00\xD8\x00\xD8", 4),  // two high surrogates
        std::string("\x00\xDC", 2),          // a lone low surrogate
        std::string("\x00\xDC\x00\xD8", 4),  // a pair in the wrong order
        std::string("b", 1),                 // a byte short of a unit
    };
    for (const std::string& c : cases) {
        for (std::size_t before : kRunLengths) {
            // With 16 the cases change a little: a high surrogate at the end is now followed by an
            // ASCII unit. The single byte "b" shifts all units after it and still leaves an odd
            // total, 2 * before + 1 + 32.
            for (std::size_t after : {std::size_t{0}, std::size_t{16}}) {
                const std::string in = utf16leRun(before) + c + utf16leRun(after);
                EXPECT_EQ(platform::utf16leToWide(in), std::nullopt) << "runs of " << before << " and " << after;
            }
        }
    }
}

// Here the expected output may be shorter than the input, where a control is dropped, or longer,
// where one bad byte becomes the three bytes of U+FFFD. The runs on both sides have to come
// through whole in either case.
TEST(PlatformText, XmlCharactersBetweenAsciiRunsAreKeptAsAlone) {
    struct Case {
        const char* name;
        std::string in;
        std::string out;
    };
    // In E2 82 01 the first two bytes are a sequence cut short and become one U+FFFD; the control
    // after them is dropped and not counted as part of it.
    const Case cases[] = {
        {"nothing", "", ""},
        {"tab, LF and CR", "\t\n\r", "\t\n\r"},
        {"C0 controls and a NUL", std::string("\x01\x1F\0", 3), ""},
        {"DEL", "\x7F", "\x7F"},
        {"two and four bytes", "\xC3\xA9\xF0\x9F\x98\x80", "\xC3\xA9\xF0\x9F\x98\x80"},
        {"U+FFFE and U+FFFF", "\xEF\xBF\xBE\xEF\xBF\xBF", ""},
        {"a stray continuation byte", "\x80", "\xEF\xBF\xBD"},
        {"ill-formed bytes in a row", "\xFF\xFE\xC0", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
        {"a truncated sequence before a control", "\xE2\x82\x01", "\xEF\xBF\xBD"},
    };
    for (const Case& c : cases) {
        for (std::size_t before : kRunLengths) {
            for (std::size_t after : {std::size_t{0}, std::size_t{1}, std::size_t{16}, std::size_t{40}}) {
                // The input is joined first and filtered as one text, so the filter itself has to
                // find where the runs end.
                EXPECT_EQ(platform::xmlCharactersOnly(asciiRun(before) + c.in + asciiRun(after)),
                          asciiRun(before) + c.out + asciiRun(after))
                    << c.name << ", runs of " << before << " and " << after;
            }
        }
    }
}

}  // namespace
