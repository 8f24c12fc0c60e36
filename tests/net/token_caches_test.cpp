/*
 * Exercises two caches shared by all callers: one finds a refresh token by client, secret, scope
 * and device token, the other finds an access token, its expiry and the answer by refresh token.
 * The refresh token links them, so erasing an entry of the first also drops what the second holds
 * under that token, while replacing it does not. The cached entries outlive a single test, so the
 * fixture clears them before and after each one.
 */
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "net/token_caches.h"

namespace {

using namespace kesta::vor::internal;

class TokenCaches : public ::testing::Test {
protected:
    void SetUp() override { ClearAllTokenCaches(); }
    void TearDown() override { ClearAllTokenCaches(); }

    // Tells whether an access token is cached under the refresh token. The outputs start with
    // stale values, so a miss also proves that the lookup resets them to empty texts and 0 instead
    // of leaving them untouched.
    static bool cachedAccess(const std::string& refreshToken, std::string* accessToken = nullptr) {
        std::string token = "stale";
        std::uint64_t expiry = 99;
        std::wstring answer = L"stale";
        const bool found = LookupAccessToken(refreshToken, token, expiry, answer);
        if (!found) {
            EXPECT_EQ(token, "");
            EXPECT_EQ(expiry, 0u);
            EXPECT_EQ(answer, L"");
        }
        if (accessToken) *accessToken = token;
        return found;
    }
};

TEST_F(TokenCaches, KeysAreTheFnv1aOfTheJoinedTextsInDecimal) {
    // With no bytes to hash, the result is the starting value of 64-bit FNV-1a itself.
    EXPECT_EQ(ComputeTokenCacheKey("", "", "", ""), "14695981039346656037");
    EXPECT_EQ(ComputeTokenCacheKey("abc", "", "", ""), "16654208175385433931");
    EXPECT_EQ(ComputeTokenCacheKey("a", "b", "", "c"), "16654208175385433931");  // joined without separators
    const std::string key = ComputeTokenCacheKey("client", "secret", "openid", "dt");
    EXPECT_NE(ComputeTokenCacheKey("client", "other", "openid", "dt"), key);
    EXPECT_NE(ComputeTokenCacheKey("client", "secret", "openid email", "dt"), key);
}

TEST_F(TokenCaches, RefreshTokensAreKeptPerClientSecretScopeAndDeviceToken) {
    EXPECT_EQ(GetRefreshToken("c", "s", "openid", "dt"), "");
    StoreRefreshToken("c", "s", "openid", "dt", "rt1");
    EXPECT_EQ(GetRefreshToken("c", "s", "openid", "dt"), "rt1");
    EXPECT_EQ(GetRefreshToken("c", "s2", "openid", "dt"), "");
    EXPECT_EQ(GetRefreshToken("c", "s", "email", "dt"), "");

    // A new refresh token replaces the old; the old one's access token stays.
    StoreAccessToken("rt1", "at1", 1000, L"{answer}");
    StoreRefreshToken("c", "s", "openid", "dt", "rt2");
    EXPECT_EQ(GetRefreshToken("c", "s", "openid", "dt"), "rt2");
    EXPECT_TRUE(cachedAccess("rt1"));
}

TEST_F(TokenCaches, ErasingARefreshTokenForgetsItsAccessToken) {
    StoreRefreshToken("c", "s", "openid", "dt", "rt");
    StoreAccessToken("rt", "at", 1000, L"{}");
    // A control entry that no stored refresh token leads to: the erase below must leave it alone.
    StoreAccessToken("other", "at2", 1000, L"{}");

    EraseRefreshToken("c", "s", "openid", "unknown");  // no entry: nothing changes
    EXPECT_TRUE(cachedAccess("rt"));

    EraseRefreshToken("c", "s", "openid", "dt");
    EXPECT_EQ(GetRefreshToken("c", "s", "openid", "dt"), "");
    EXPECT_FALSE(cachedAccess("rt"));
    EXPECT_TRUE(cachedAccess("other"));
}

TEST_F(TokenCaches, AccessTokensAreCopiedOutWithExpiryAndAnswer) {
    EXPECT_FALSE(cachedAccess("rt"));
    // The expiry needs 48 bits and the answer ends in a character outside ASCII, so cutting the
    // number to 32 bits or narrowing the text would show.
    StoreAccessToken("rt", "at", 0xFFFFFFFFFFFFull, L"{\"access_token\":\"at\"} \u00e9");
    std::string token;
    std::uint64_t expiry = 0;
    std::wstring answer;
    ASSERT_TRUE(LookupAccessToken("rt", token, expiry, answer));
    EXPECT_EQ(token, "at");
    EXPECT_EQ(expiry, 0xFFFFFFFFFFFFull);
    EXPECT_EQ(answer, L"{\"access_token\":\"at\"} \u00e9");
    // A second store under the same refresh token overwrites the entry, even though its expiry is
    // earlier.
    StoreAccessToken("rt", "at-new", 5, L"");
    ASSERT_TRUE(cachedAccess("rt", &token));
    EXPECT_EQ(token, "at-new");
    EraseAccessToken("rt");
    EXPECT_FALSE(cachedAccess("rt"));
    EraseAccessToken("rt");  // erasing what is gone is harmless
}

TEST_F(TokenCaches, ClearingEmptiesBoth) {
    StoreRefreshToken("c", "s", "openid", "dt", "rt");
    StoreAccessToken("rt", "at", 1, L"");
    ClearAllTokenCaches();
    EXPECT_EQ(GetRefreshToken("c", "s", "openid", "dt"), "");
    EXPECT_FALSE(cachedAccess("rt"));
}

// Erase and clear take both locks in one order; lookups and stores from many
// threads never deadlock or race (checked under ThreadSanitizer in CI).
TEST_F(TokenCaches, ThreadsShareTheCachesSafely) {
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([t] {
            // Eight threads share two device tokens, four threads on each, and all of them share
            // five refresh tokens, so they keep meeting on the same entries.
            const std::string dt = "dt" + std::to_string(t % 2);
            for (int i = 0; i < 300; ++i) {
                const std::string rt = "rt" + std::to_string(i % 5);
                StoreRefreshToken("c", "s", "openid", dt, rt);
                StoreAccessToken(rt, "at", i, L"x");
                std::string token;
                std::uint64_t expiry;
                std::wstring answer;
                // The result is not checked, because another thread may erase or clear the entry
                // between the store and this lookup; a hit and a miss are both right.
                LookupAccessToken(rt, token, expiry, answer);
                if (i % 7 == 0) EraseRefreshToken("c", "s", "openid", dt);
                // Each thread clears six times in its 300 rounds, at rounds of its own: thread 3
                // at 3, 53, 103 and so on up to 253.
                if (i % 50 == t) ClearAllTokenCaches();
                GetRefreshToken("c", "s", "openid", dt);
            }
        });
    // All threads must end before TearDown clears the caches and the next test begins.
    for (auto& th : threads) th.join();
}

}  // namespace
