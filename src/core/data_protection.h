// Protection of byte strings: AES under a caller's key, or protection bound to
// the current user with the caller's bytes as entropy. 0 on success, 1 on
// failure (the out bytes are then left alone).
#pragma once

#include <string>

namespace kesta::vor::internal {

// AES-CBC, PKCS#7 padding, zero IV. Keys of 16, 24 or 32 bytes are used as
// they are; any other non-empty key is first reduced to its SHA-256 digest
// (callers pass 64-character identifiers), the same rule both ways.
int AesEncrypt(const std::string& data, const std::string& key, std::string& out);
int AesDecrypt(const std::string& data, const std::string& key, std::string& out);

// Empty data or key fail. With useAes the key is the AES key; otherwise the
// data is bound to the current user and the key bytes are the entropy that
// UnprotectData must be given again.
int ProtectData(const std::string& data, const std::string& key, bool useAes, std::string& out);
int UnprotectData(const std::string& data, const std::string& key, bool useAes, std::string& out);

}  // namespace kesta::vor::internal
