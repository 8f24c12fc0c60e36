#include <gtest/gtest.h>

#include "platform/text.h"

namespace {

TEST(PlatformText, Utf16leRoundTripsAndCountsCodeUnits) {
    const std::wstring text = L"a\u00e9\u20ac\U0001F600";
    auto bytes = platform::wideToUtf16le(text);
    ASSERT_TRUE(bytes);
    EXPECT_EQ(*bytes, std::string("a\0\xe9\0\xac\x20\x3d\xd8\x00\xde", 10));
    EXPECT_EQ(platform::utf16Length(text), 5u);
    EXPECT_EQ(platform::utf16leToWide(*bytes), text);
}

TEST(PlatformText, InvalidInputIsRefused) {
    EXPECT_FALSE(platform::utf8ToWide("\xC3"));                 // truncated sequence
    EXPECT_FALSE(platform::utf8ToWide("\xC0\xAF"));             // overlong
    EXPECT_FALSE(platform::utf8ToWide("\xED\xA0\x80"));         // surrogate
    EXPECT_FALSE(platform::utf16leToWide(std::string("\x00\xD8", 2)));  // lone high surrogate
    EXPECT_FALSE(platform::utf16leToWide(std::string("a", 1)));         // odd length
    EXPECT_FALSE(platform::wideToUtf8(std::wstring(1, static_cast<wchar_t>(0xDC00))));
    EXPECT_EQ(platform::utf8ToWide("\xE2\x82\xAC"), L"\u20ac");
    EXPECT_EQ(platform::wideToUtf8(L"\U0001F600"), "\xF0\x9F\x98\x80");
}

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

}  // namespace
