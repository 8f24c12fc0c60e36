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

}  // namespace
