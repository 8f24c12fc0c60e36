/*
 * Checks a Base64 encoder that breaks its output into lines of 76 characters, and the decoder that
 * reads such text back. The encoder is compared with fixed lines, and its output for a longer text
 * is then fed to the decoder. The decoder skips characters outside the alphabet and ends its
 * result at a zero byte. Both refuse null or empty input with a warning and leave the output as it
 * was.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "core/legacy_base64.h"
#include "core/legacy_utilities_fixture.h"
#include "support/log_reader.h"

namespace {

using ::testing::ElementsAre;

class LegacyUtilBase64 : public testsupport::LegacyUtilFixture {};

// The first byte is zero, so the encoder has to go by the length it is given and not stop at a
// NUL.
std::string bytesUpTo(int n) {
    std::string s;
    for (int i = 0; i < n; ++i) s.push_back(static_cast<char>(i));
    return s;
}

// Base64 of the bytes 0 to 113 in lines of 76 characters.
const std::string kLine1 = "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8gISIjJCUmJygpKissLS4vMDEyMzQ1Njc4";
// 76 characters are 19 groups of 4 and carry 57 bytes, so this line starts at byte 57 and ends
// with byte 113.
const std::string kLine2 = "OTo7PD0+P0BBQkNERUZHSElKS0xNTk9QUVJTVFVWV1hZWltcXV5fYGFiY2RlZmdoaWprbG1ub3Bx";

TEST_F(LegacyUtilBase64, BreaksAfterEveryCompleteLine) {
    struct Case {
        std::string bytes, expected;
    };
    // 56 bytes make 18 full groups, or 72 characters, and the last two bytes become "Njc=". That
    // is 76 characters as well, but a padded group does not end the line. With 57 bytes the 19th
    // group is full, and CR LF follows even when no data comes after it.
    const Case cases[] = {
        {"f", "Zg=="},
        {"fo", "Zm8="},
        {"foobar", "Zm9vYmFy"},
        {bytesUpTo(56), kLine1.substr(0, 72) + "Njc="},  // partial group, no line end
        {bytesUpTo(57), kLine1 + "\r\n"},
        {bytesUpTo(58), kLine1 + "\r\n" + "OQ=="},
        {bytesUpTo(59), kLine1 + "\r\n" + "OTo="},
        {bytesUpTo(60), kLine1 + "\r\n" + "OTo7"},
        {bytesUpTo(114), kLine1 + "\r\n" + kLine2 + "\r\n"},
    };
    for (const auto& c : cases) {
        std::string out;
        ASSERT_TRUE(utilEncodeDataInBase64(reinterpret_cast<const unsigned char*>(c.bytes.data()),
                                           static_cast<std::uint32_t>(c.bytes.size()), out));
        EXPECT_EQ(out, c.expected) << c.bytes.size();
    }
}

TEST_F(LegacyUtilBase64, EncoderRefusesEmptyInput) {
    testsupport::LogCursor log;
    std::string out = "kept";
    const unsigned char byte = 1;
    EXPECT_FALSE(utilEncodeDataInBase64(nullptr, 3, out));
    EXPECT_FALSE(utilEncodeDataInBase64(&byte, 0, out));
    EXPECT_EQ(out, "kept");
    EXPECT_THAT(log.newMessages("WARN"), ElementsAre("Invalid arguments to utilEncodeDataInBase64",
                                                     "Invalid arguments to utilEncodeDataInBase64"));
}

TEST_F(LegacyUtilBase64, DecoderSkipsOtherCharacters) {
    struct Case {
        std::string text;
        std::uint32_t length;
        std::string expected;
    };
    // These 79 characters encode to 27 groups, or 108 characters, so the text must contain a line
    // break. The assertion below makes sure that decoding really meets one.
    const std::string printable = "0123456789:;<=>?@ABCDEFGHIJKLMNOPQRSTUVWXYZ[\\]^_`abcdefghijklmnopqrstuvwxyz{|}~";
    std::string broken;
    ASSERT_TRUE(utilEncodeDataInBase64(reinterpret_cast<const unsigned char*>(printable.data()),
                                       static_cast<std::uint32_t>(printable.size()), broken));
    ASSERT_NE(broken.find("\r\n"), std::string::npos);
    // Each character carries 6 bits and only whole bytes are kept: 2 leftover characters hold 12
    // bits and give 1 byte, 3 hold 18 and give 2, and 1 gives none. Missing padding is therefore
    // accepted. The text with a NUL needs its explicit size of 9, or the string would end at
    // "Zm9v".
    const Case cases[] = {
        {broken, static_cast<std::uint32_t>(broken.size()), printable},
        {"Zm9vYmFy", 8, "foobar"},
        {"Zm9vYmFy", 4, "foo"},             // the length bounds the text
        {std::string("Zm9v\0YmFy", 9), 9, "foo"},  // and so does a NUL
        {"Zm9vYg==", 8, "foob"},
        {"Zm9vYg", 6, "foob"},              // 2 leftover characters: 1 byte
        {"Zm9vYmE", 7, "fooba"},            // 3 leftover characters: 2 bytes
        {"Zm9vY", 5, "foo"},                // 1 leftover character: nothing
        {"Zm9v\r\nYm-_Fy", 12, "foobar"},   // "-" and "_" are not in the alphabet
        {"YWIAY2Q=", 8, "ab"},              // "ab\0cd": bytes up to the zero byte
    };
    for (const auto& c : cases) {
        // The old content must be replaced, not added to.
        std::string out = "old";
        EXPECT_TRUE(utilDecodeBase64Data(c.text.data(), c.length, out));
        EXPECT_EQ(out, c.expected) << c.text;
    }
}

TEST_F(LegacyUtilBase64, DecoderRefusesEmptyInput) {
    testsupport::LogCursor log;
    std::string out = "kept";
    EXPECT_FALSE(utilDecodeBase64Data(nullptr, 4, out));
    EXPECT_FALSE(utilDecodeBase64Data("Zm9v", 0, out));
    EXPECT_EQ(out, "kept");
    EXPECT_THAT(log.newMessages("WARN"),
                ElementsAre("Invalid arguments to utilDecodeBase64Data", "Invalid arguments to utilDecodeBase64Data"));
}

}  // namespace
