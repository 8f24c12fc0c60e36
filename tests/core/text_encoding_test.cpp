/*
 * Pins down the text helpers: conversion between UTF-8 and wide text, splitting by a pattern, URL
 * and form encoding, base64, hex and digests. Tables of input and expected output drive most of
 * the checks, and outputs are seeded with a marker where it matters whether a call replaces,
 * appends to or leaves them. The lenient converters put U+FFFD in place of bad input, while the
 * strict ones throw. The hello constants serve the conversion, base64 and digest tests alike, so
 * changing them means changing the expected values there.
 */
#include <gtest/gtest.h>

#include <regex>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/text_encoding.h"

namespace {

using namespace kesta::vor::internal;

// The two accented letters take one wide character each but two bytes in UTF-8: 11 characters
// against 13 bytes.
const std::string kHelloUtf8 = "h\xC3\xA9llo w\xC3\xB6rld";
const std::wstring kHelloWide = L"h\u00e9llo w\u00f6rld";

// --- conversions -----------------------------------------------------------

TEST(TextConversion, RoundTripsValidText) {
    // The last case lies above U+FFFF: four bytes in UTF-8, and one or two wide characters
    // depending on the size of wchar_t. The round trip has to hold for either.
    const std::wstring cases[] = {L"", L"plain", kHelloWide, L"\U0001F600 outside the BMP"};
    for (const auto& wide : cases) {
        std::string utf8;
        ASSERT_TRUE(WideToUtf8(wide, utf8));
        std::wstring back;
        ASSERT_TRUE(Utf8ToWide(utf8, back));
        EXPECT_EQ(back, wide);
    }
    std::string utf8;
    ASSERT_TRUE(WideToUtf8(kHelloWide.c_str(), utf8));
    EXPECT_EQ(utf8, kHelloUtf8);
}

TEST(TextConversion, IllFormedUtf8BecomesReplacementCharacters) {
    struct Case {
        std::string in;
        std::wstring expected;
    };
    // A sequence that starts well but is cut short gives one U+FFFD, as E2 82 does before "x".
    // Bytes that cannot form a sequence give one each, so C0 AF gives two. The literals are split
    // where a following letter would otherwise be read as a hex digit.
    const Case cases[] = {
        {"a\xFF" "b", L"a\uFFFDb"},
        {"\xC3", L"\uFFFD"},                    // truncated sequence
        {"\xE2\x82" "x", L"\uFFFDx"},           // truncated three-byte form
        {"\xC0\xAF", L"\uFFFD\uFFFD"},          // overlong
        {"\xED\xA0\x80", L"\uFFFD\uFFFD\uFFFD"},  // encoded surrogate
        {"\xF4\x90\x80\x80", L"\uFFFD\uFFFD\uFFFD\uFFFD"},  // beyond U+10FFFF
    };
    for (const auto& c : cases) {
        // The old text must be gone afterwards: a conversion replaces its output.
        std::wstring out = L"old";
        EXPECT_TRUE(Utf8ToWide(c.in, out));
        EXPECT_EQ(out, c.expected);
    }
}

TEST(TextConversion, NullInputs) {
    // The two directions differ on null: UTF-8 input is refused and the output kept, wide input
    // counts as empty text and succeeds.
    std::wstring wide = L"kept";
    EXPECT_FALSE(Utf8ToWide(static_cast<const char*>(nullptr), wide));
    EXPECT_EQ(wide, L"kept");
    std::string narrow = "replaced";
    EXPECT_TRUE(WideToUtf8(static_cast<const wchar_t*>(nullptr), narrow));
    EXPECT_EQ(narrow, "");
}

TEST(TextConversion, InvalidWideTextBecomesReplacementCharacter) {
    std::wstring lone;
    // The first half of a surrogate pair without its second half. Only that unit is replaced; the
    // "x" after it stays.
    lone.push_back(static_cast<wchar_t>(0xD800));
    lone += L"x";
    std::string out;
    EXPECT_TRUE(WideToUtf8(lone, out));
    EXPECT_EQ(out, "\xEF\xBF\xBDx");
}

TEST(TextConversion, TextEndsAtItsFirstNul) {
    std::wstring wide;
    // The explicit length puts the NUL inside the string object, so this shows that the conversion
    // stops there whatever size() says.
    EXPECT_TRUE(Utf8ToWide(std::string("ab\0cd", 5), wide));
    EXPECT_EQ(wide, L"ab");
    std::string narrow;
    EXPECT_TRUE(WideToUtf8(std::wstring(L"ab\0cd", 5), narrow));
    EXPECT_EQ(narrow, "ab");
}

TEST(TextConversion, StrictConvertersThrowOnInvalidInput) {
    std::string narrow;
    // On valid text the strict converters give the same results as the lenient ones.
    EXPECT_TRUE(Utf16ToUtf8(kHelloWide, narrow));
    EXPECT_EQ(narrow, kHelloUtf8);
    std::wstring wide;
    EXPECT_TRUE(Utf8ToUtf16(kHelloUtf8, wide));
    EXPECT_EQ(wide, kHelloWide);

    std::wstring lone(1, static_cast<wchar_t>(0xDC00));
    EXPECT_THROW(Utf16ToUtf8(lone, narrow), std::range_error);
    EXPECT_THROW(Utf8ToUtf16("\xFF", wide), std::range_error);
    // The output still holds the earlier result, so a conversion that throws has not touched it.
    EXPECT_EQ(wide, kHelloWide);

    std::wstring copy;
    EXPECT_TRUE(CopyNativeString(kHelloWide, copy));
    EXPECT_EQ(copy, kHelloWide);
}

TEST(TextSplit, PiecesBetweenMatches) {
    struct Case {
        std::string text, pattern;
        std::vector<std::string> expected;
    };
    // A piece is the text before each match, then whatever follows the last match unless that is
    // empty. So "a.b." gives two pieces, ".a" starts with an empty one and "" gives none at all.
    const Case cases[] = {
        {"a.b.c", "\\.", {"a", "b", "c"}},
        {"a.b.", "\\.", {"a", "b"}},  // no empty last piece
        {"a..b", "\\.", {"a", "", "b"}},
        {".a", "\\.", {"", "a"}},
        {"abc", "\\.", {"abc"}},
        {"", "\\.", {}},
        {"https=http://proxy:8080", "=", {"https", "http://proxy:8080"}},
        {"http://proxy:8080", "://", {"http", "proxy:8080"}},
    };
    for (const auto& c : cases) EXPECT_EQ(SplitByRegex(c.text, c.pattern), c.expected) << c.text;

    EXPECT_EQ(SplitByRegex(std::wstring(L"x;y;"), std::wstring(L";")), (std::vector<std::wstring>{L"x", L"y"}));
    // A pattern that does not compile is not swallowed: the caller gets the regex exception.
    EXPECT_THROW(SplitByRegex(std::string("a"), std::string("(")), std::regex_error);
}

// --- URL and form encoding --------------------------------------------------

TEST(EncodingForm, ReservedAndNonAsciiBytes) {
    struct Case {
        const char* in;
        const char* expected;
    };
    // Form rules: a space becomes "+", and other reserved or non-ASCII bytes become "%" with
    // lower-case hex digits, where UrlEscape writes upper-case ones.
    const Case cases[] = {
        {"", ""},
        {"AZaz09-._~", "AZaz09-._~"},
        {"a b", "a+b"},
        {"a&b=c", "a%26b%3dc"},
        {"\xC3\xA9", "%c3%a9"},
        {"/?#+%", "%2f%3f%23%2b%25"},
    };
    for (const auto& c : cases) {
        std::string out;
        EXPECT_TRUE(FormUrlEncode(c.in, out));
        EXPECT_EQ(out, c.expected) << c.in;
    }
    std::string out = "x=";
    EXPECT_TRUE(FormUrlEncode("1 2", out));
    // Null adds nothing and still counts as success.
    EXPECT_TRUE(FormUrlEncode(nullptr, out));
    EXPECT_EQ(out, "x=1+2");  // appends
}

TEST(EncodingUrl, EscapesAllButUnreserved) {
    struct Case {
        std::wstring in, expected;
    };
    // The text is taken to UTF-8 first and then escaped byte by byte: U+00E9 becomes C3 A9 and so
    // %C3%A9. A space is %20 here, never "+".
    const Case cases[] = {
        {L"", L""},
        {L"AZaz09-._~", L"AZaz09-._~"},
        {L"a b", L"a%20b"},
        {L"a&b=c/d?e#f+", L"a%26b%3Dc%2Fd%3Fe%23f%2B"},
        {L"\u00e9", L"%C3%A9"},
        {L"\U0001F600", L"%F0%9F%98%80"},
    };
    for (const auto& c : cases) {
        std::wstring out = L"old";
        EXPECT_TRUE(UrlEscape(c.in, out));
        EXPECT_EQ(out, c.expected);
    }
    std::wstring out = L"old";
    // Unlike WideToUtf8, this gives an empty result for a lone surrogate, not U+FFFD, and still
    // returns true.
    EXPECT_TRUE(UrlEscape(std::wstring(1, static_cast<wchar_t>(0xD800)), out));
    EXPECT_EQ(out, L"");
}

TEST(EncodingUrl, QueryStringJoinsEscapedPairs) {
    std::wstring out;
    EXPECT_FALSE(BuildQueryString(nullptr, out));
    // Names and values are both escaped, which keeps an "&" inside a value apart from the
    // separators. An empty value keeps its "=".
    const QueryParameters pairs = {{L"grant type", L"device token"}, {L"empty", L""}, {L"k", L"\u00e9&"}};
    EXPECT_TRUE(BuildQueryString(pairs, out));
    EXPECT_EQ(out, L"grant%20type=device%20token&empty=&k=%C3%A9%26");
    // The separator goes in front of the new pair only because the output already holds text; the
    // call above started from an empty one and got no leading "&".
    std::wstring appended = L"a=1";
    EXPECT_TRUE(BuildQueryString(QueryParameters{{L"b", L"2"}}, appended));
    EXPECT_EQ(appended, L"a=1&b=2");
}

// --- base64 and hex ---------------------------------------------------------

struct Base64Vector {
    std::string bytes, standard, url;
};

// Lengths 0 to 6 cover each remainder modulo 3, and so no, one or two "=". FB FF FE splits into
// the six-bit values 62, 63, 63, 62, the two characters in which the alphabets differ.
const Base64Vector kBase64Vectors[] = {
    {"", "", ""},
    {"f", "Zg==", "Zg"},
    {"fo", "Zm8=", "Zm8"},
    {"foo", "Zm9v", "Zm9v"},
    {"foob", "Zm9vYg==", "Zm9vYg"},
    {"fooba", "Zm9vYmE=", "Zm9vYmE"},
    {"foobar", "Zm9vYmFy", "Zm9vYmFy"},
    {"\xFB\xFF\xFE", "+//+", "-__-"},
    {"\xFB\xFF", "+/8=", "-_8"},
    {kHelloUtf8, "aMOpbGxvIHfDtnJsZA==", "aMOpbGxvIHfDtnJsZA"},
};

TEST(EncodingBase64, EncodesRfc4648Vectors) {
    for (const auto& v : kBase64Vectors) {
        EXPECT_EQ(Base64Encode(v.bytes), v.standard);
        EXPECT_EQ(Base64UrlEncode(v.bytes), v.url);
        EXPECT_EQ(Base64Encode(reinterpret_cast<const unsigned char*>(v.bytes.data()),
                               static_cast<std::uint32_t>(v.bytes.size())),
                  v.standard);
    }
}

TEST(EncodingBase64, DecodesEitherAlphabetPaddedOrNot) {
    // One decoder takes both forms, so a caller need not say which alphabet was used.
    for (const auto& v : kBase64Vectors) {
        EXPECT_EQ(Base64Decode(v.standard), v.bytes) << v.standard;
        EXPECT_EQ(Base64Decode(v.url), v.bytes) << v.url;
    }
}

TEST(EncodingBase64, DecoderOddLengthsAndPadding) {
    struct Case {
        std::string text, expected;
    };
    // Text with "=" must have a length divisible by 4 or nothing is decoded, and a line break
    // counts towards that length. In "Z!==" the Z is 25 (011001) and "!" counts as 000000; the
    // first eight bits are 01100100, which is 0x64.
    const Case cases[] = {
        {"", ""},
        {"Z", ""},                 // one character
        {"Zm9vY", "foo"},          // remainder 1 loses its last character
        {"Zg=", ""},               // padded, length no multiple of 4
        {"Zm9vYg=", ""},
        {"Zm9v\nYg==", ""},        // padded length 9
        {"Zm9vYmE", "fooba"},      // remainder 3: one "=" missing
        {"Zm9vYg", "foob"},        // remainder 2: two missing
        {"Z!==", std::string(1, '\x64')},  // unknown characters decode as zero bits
    };
    for (const auto& c : cases) EXPECT_EQ(Base64Decode(c.text), c.expected) << c.text;
}

TEST(EncodingHex, LowerCaseTwoDigitsPerByte) {
    EXPECT_EQ(HexEncode(std::string_view("")), "");
    // The length is given because the first byte is a NUL. It also shows that leading zeros are
    // written.
    EXPECT_EQ(HexEncode(std::string_view("\x00\x0f\xa0\xff", 4)), "000fa0ff");
    const unsigned char bytes[] = {0xde, 0xad, 0xbe, 0xef};
    EXPECT_EQ(HexEncode(bytes, 4), "deadbeef");
}

// --- digests ----------------------------------------------------------------

TEST(HashDigest, KnownDigests) {
    struct Case {
        HashAlgorithm algorithm;
        std::wstring text, expected;
    };
    // The "abc" digests are the well-known ones for three single bytes, so the wide text is
    // narrowed before it is hashed.
    const Case cases[] = {
        {HashAlgorithm::MD5, L"abc", L"900150983cd24fb0d6963f7d28e17f72"},
        {HashAlgorithm::SHA1, L"abc", L"a9993e364706816aba3e25717850c26c9cd0d89d"},
        {HashAlgorithm::SHA256, L"abc", L"ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {HashAlgorithm::SHA512, L"abc",
         L"ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a"
         L"2192992a274fc1a836ba3c23a3feebbd454d4423643ce80e2a9ac94fa54ca49f"},
        {HashAlgorithm::MD5, kHelloWide, L"ed0c22cc110ede12327851863c078138"},
        {HashAlgorithm::SHA1, kHelloWide, L"24e9f5c07847ff8a2a9fa77456655792f5bc7f9f"},
        {HashAlgorithm::SHA256, kHelloWide, L"a1003f7d04a4115711d0b48a2eaf1359ce565d2d2a6fd65098dfcffadeeef59f"},
        {HashAlgorithm::SHA512, kHelloWide,
         L"aacc881944f9ae7084649c91609b436444d66f289fca3bc4214e465e99f256ef"
         L"a8a8dc447e41660087c1081e4718419a94eee3d6b536b46bb764cdd7f747fe38"},
        {HashAlgorithm::SHA256, L"", L"e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
    };
    for (const auto& c : cases) {
        std::wstring out;
        EXPECT_TRUE(ComputeHash(c.algorithm, c.text, out));
        EXPECT_EQ(out, c.expected);
    }
}

TEST(HashDigest, UnknownAlgorithmIsRefused) {
    std::wstring out = L"kept";
    // A number outside the known algorithms is refused before the output is written.
    EXPECT_FALSE(ComputeHash(static_cast<HashAlgorithm>(4), L"abc", out));
    EXPECT_EQ(out, L"kept");
}

}  // namespace
