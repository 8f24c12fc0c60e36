// AES in CBC mode with PKCS#7 block padding and an all-zero initialisation
// vector, under a key the caller supplies.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace platform {

// True for the key sizes AES takes: 16, 24 or 32 bytes.
bool isAesKeySize(std::size_t size);

// nullopt when the key has no AES size or the operation fails; decryption also
// fails when the padding does not check out.
std::optional<std::string> aesCbcEncrypt(std::string_view plaintext, std::string_view key);
std::optional<std::string> aesCbcDecrypt(std::string_view ciphertext, std::string_view key);

}  // namespace platform
