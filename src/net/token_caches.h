// The process's two token caches: the refresh token a device-token grant gave
// for one client and device token, and the access token (with its expiry and
// the grant's whole answer) that came with a refresh token. Nothing is written
// to disk. Values are copied in and out; lock order is refresh-token cache
// before access-token cache.
#pragma once

#include <cstdint>
#include <string>

namespace kesta::vor::internal {

// 64-bit FNV-1a of the four texts joined without separators, in decimal.
std::string ComputeTokenCacheKey(const std::string& clientId, const std::string& clientSecret,
                                 const std::string& scope, const std::string& token);

void StoreRefreshToken(const std::string& clientId, const std::string& clientSecret, const std::string& scope,
                       const std::string& deviceToken, const std::string& refreshToken);
// The empty text when nothing is cached.
std::string GetRefreshToken(const std::string& clientId, const std::string& clientSecret, const std::string& scope,
                            const std::string& deviceToken);
// Also forgets the access token cached under the refresh token it removes.
void EraseRefreshToken(const std::string& clientId, const std::string& clientSecret, const std::string& scope,
                       const std::string& deviceToken);

// `expiry` in milliseconds since 1970-01-01 UTC.
void StoreAccessToken(const std::string& refreshToken, const std::string& accessToken, std::uint64_t expiry,
                      const std::wstring& answerText);
// False, with empty outputs and expiry 0, when nothing is cached.
bool LookupAccessToken(const std::string& refreshToken, std::string& accessToken, std::uint64_t& expiry,
                       std::wstring& answerText);
void EraseAccessToken(const std::string& refreshToken);

void ClearAllTokenCaches();
void ClearAccessTokenCache();

}  // namespace kesta::vor::internal
