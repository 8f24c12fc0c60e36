/*
 * Keeps two in-memory maps, each guarded by its own mutex. The first leads from a hash of client
 * id, secret, scope and device token to a refresh token; the second leads from that refresh token
 * to an access token, its expiry and the answer text. A full lookup therefore takes two steps:
 * GetRefreshToken, then LookupAccessToken with its result. Code that needs both mutexes must take
 * the refresh-token one first, as EraseRefreshToken does, or two threads can deadlock.
 */
#include "net/token_caches.h"

#include <map>
#include <mutex>

#include "platform/no_destructor.h"

namespace kesta::vor::internal {

namespace {

// An entry can outlive its `expiry`: the time is stored and handed back but not compared with a
// clock here, so judging it falls to the caller of LookupAccessToken.
struct CachedAccessToken {
    std::string accessToken;
    std::wstring answerText;
    std::uint64_t expiry = 0;
};

// Never destroyed: a detached request worker may still use a cache while the
// process runs its exit-time destructors.
platform::NoDestructor<std::map<std::string, std::string>> refreshTokens;
platform::NoDestructor<std::mutex> refreshTokensLock;
platform::NoDestructor<std::map<std::string, CachedAccessToken>> accessTokens;
platform::NoDestructor<std::mutex> accessTokensLock;

}  // namespace

std::string ComputeTokenCacheKey(const std::string& clientId, const std::string& clientSecret,
                                 const std::string& scope, const std::string& token) {
    std::uint64_t hash = 0xcbf29ce484222325ULL;
    for (const std::string* text : {&clientId, &clientSecret, &scope, &token})
        for (unsigned char c : *text) {
            // XOR comes before the multiplication, as FNV-1a demands, and the product wraps modulo
            // 2^64. Reading bytes as unsigned keeps those above 0x7F from spreading sign bits into
            // the upper half. Four empty texts give the start value, "14695981039346656037".
            hash ^= c;
            hash *= 0x100000001b3ULL;
        }
    return std::to_string(hash);
}

void StoreRefreshToken(const std::string& clientId, const std::string& clientSecret, const std::string& scope,
                       const std::string& deviceToken, const std::string& refreshToken) {
    const std::string key = ComputeTokenCacheKey(clientId, clientSecret, scope, deviceToken);
    std::lock_guard<std::mutex> guard(refreshTokensLock.get());
    refreshTokens.get()[key] = refreshToken;
}

std::string GetRefreshToken(const std::string& clientId, const std::string& clientSecret, const std::string& scope,
                            const std::string& deviceToken) {
    const std::string key = ComputeTokenCacheKey(clientId, clientSecret, scope, deviceToken);
    std::lock_guard<std::mutex> guard(refreshTokensLock.get());
    auto it = refreshTokens->find(key);
    return it == refreshTokens->end() ? std::string() : it->second;
}

void EraseRefreshToken(const std::string& clientId, const std::string& clientSecret, const std::string& scope,
                       const std::string& deviceToken) {
    const std::string key = ComputeTokenCacheKey(clientId, clientSecret, scope, deviceToken);
    std::lock_guard<std::mutex> guard(refreshTokensLock.get());
    auto it = refreshTokens->find(key);
    if (it == refreshTokens->end()) return;
    // Must come before the erase below: the refresh token is passed by reference and lives in the
    // map node that the erase destroys.
    EraseAccessToken(it->second);
    refreshTokens->erase(it);
}

void StoreAccessToken(const std::string& refreshToken, const std::string& accessToken, std::uint64_t expiry,
                      const std::wstring& answerText) {
    std::lock_guard<std::mutex> guard(accessTokensLock.get());
    accessTokens.get()[refreshToken] = CachedAccessToken{accessToken, answerText, expiry};
}

bool LookupAccessToken(const std::string& refreshToken, std::string& accessToken, std::uint64_t& expiry,
                       std::wstring& answerText) {
    std::lock_guard<std::mutex> guard(accessTokensLock.get());
    auto it = accessTokens->find(refreshToken);
    if (it == accessTokens->end()) {
        // Outputs are reset on a miss so that values from the caller's earlier lookup cannot pass
        // for a hit.
        accessToken.clear();
        expiry = 0;
        answerText.clear();
        return false;
    }
    accessToken = it->second.accessToken;
    expiry = it->second.expiry;
    answerText = it->second.answerText;
    return true;
}

void EraseAccessToken(const std::string& refreshToken) {
    std::lock_guard<std::mutex> guard(accessTokensLock.get());
    accessTokens->erase(refreshToken);
}

void ClearAllTokenCaches() {
    // Both guards last to the end of the function, so GetRefreshToken cannot run between the two
    // clears.
    std::lock_guard<std::mutex> refreshGuard(refreshTokensLock.get());
    refreshTokens->clear();
    std::lock_guard<std::mutex> accessGuard(accessTokensLock.get());
    accessTokens->clear();
}

void ClearAccessTokenCache() {
    std::lock_guard<std::mutex> guard(accessTokensLock.get());
    accessTokens->clear();
}

}  // namespace kesta::vor::internal
