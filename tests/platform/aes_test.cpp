/*
 * Holds the AES-CBC helpers to fixed ciphertexts, to round trips with 16, 24 and 32 byte keys, and
 * to refusing unusable input. Both directions report failure through an empty result, which the
 * tests check before they read the bytes.
 */
#include <gtest/gtest.h>

#include <string>

#include "platform/aes.h"

namespace {

// Reads two hex digits per byte, so "598a" becomes the bytes 0x59 and 0x8a; a single digit left at
// the end is ignored.
std::string unhex(const std::string& hex) {
    std::string out;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) out.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    return out;
}

// Builds a repeatable key of n bytes with the values 0, 1, 2 and so on.
std::string countingKey(std::size_t n) {
    std::string k;
    for (std::size_t i = 0; i < n; ++i) k.push_back(static_cast<char>(i));
    return k;
}

struct KnownAnswer {
    std::size_t keySize;
    std::string plaintext;
    std::string ciphertextHex;
};

// Zero IV and PKCS#7 padding: a partial block and a whole block (which gains
// a block of padding).
TEST(PlatformAes, MatchesKnownAnswers) {
    const KnownAnswer cases[] = {
        {16, "tevlib", "598ae7fffe4f159b43fd777f6b5f32d4"},
        {32, "0123456789abcdef", "d8c95758e3353e530fa52bd10e73b9864f6ba30222074c4d477c3f294f12a82f"},
    };
    for (const auto& c : cases) {
        auto cipher = platform::aesCbcEncrypt(c.plaintext, countingKey(c.keySize));
        ASSERT_TRUE(cipher) << c.keySize;
        EXPECT_EQ(*cipher, unhex(c.ciphertextHex)) << c.keySize;
        EXPECT_EQ(platform::aesCbcDecrypt(*cipher, countingKey(c.keySize)), c.plaintext);
    }
}

TEST(PlatformAes, RoundTripsForEveryKeySize) {
    for (std::size_t size : {16u, 24u, 32u}) {
        for (const std::string& text : {std::string(), std::string("x"), std::string(100, '\0')}) {
            auto cipher = platform::aesCbcEncrypt(text, countingKey(size));
            ASSERT_TRUE(cipher);
            EXPECT_EQ(cipher->size() % 16, 0u);
            // Padding adds 1 to 16 bytes, so the ciphertext is longer even for empty text: 0 bytes
            // become 16 and 100 become 112.
            EXPECT_GT(cipher->size(), text.size());
            EXPECT_EQ(platform::aesCbcDecrypt(*cipher, countingKey(size)), text);
        }
    }
}

TEST(PlatformAes, RefusesKeysOfOtherSizesAndBadCiphertext) {
    for (std::size_t size : {0u, 15u, 17u, 64u}) {
        EXPECT_FALSE(platform::isAesKeySize(size));
        EXPECT_FALSE(platform::aesCbcEncrypt("data", countingKey(size)));
    }
    // These 11 bytes are not a multiple of the 16-byte block.
    EXPECT_FALSE(platform::aesCbcDecrypt("not a block", countingKey(16)));
    auto cipher = platform::aesCbcEncrypt("secret text", countingKey(16));
    ASSERT_TRUE(cipher);
    std::string otherKey = countingKey(16);
    otherKey[0] = 'k';
    auto other = platform::aesCbcDecrypt(*cipher, otherKey);
    // A wrong key usually spoils the padding, but the garbled bytes can end in valid padding by
    // chance. Decryption may therefore succeed, only not with the original text.
    EXPECT_TRUE(!other || *other != "secret text");
}

}  // namespace
