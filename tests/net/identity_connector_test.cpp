// The identity-service connector against the HTTPS stand-in.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>

#include "core/application_config.h"
#include "core/vor_lib_factory.h"
#include "net/https_test_support.h"
#include "net/identity_client_config.h"
#include "net/identity_connector.h"
#include "net/token_caches.h"
#include "platform/clock.h"
#include "support/loopback_listener.h"

namespace {

using namespace kesta::vor::internal;
using ::testing::HasSubstr;
using testsupport::answer;

// A successful fetch hands this body back unchanged, so a change here has to be repeated in the
// literal that the first test compares with.
constexpr char kTokens[] = R"({"access_token":"AT","refresh_token":"RT","expires_in":60000,"userId":"u"})";

class IdentityConnector : public nettest::TransportTest {
protected:
    void SetUp() override {
        // The token caches outlive connectors and tests, and a token left by another test would
        // change which grant is sent here.
        ClearAllTokenCaches();
        standIn();
    }
    void TearDown() override { ClearAllTokenCaches(); }
    // A connector for the stand-in's host with the client values given.
    std::unique_ptr<TEVConnector> connector(const std::string& scope = "openid", const std::string& secret = "s") {
        // Every call builds a new connector, so whatever a second one still knows comes from the
        // shared caches and not from the object.
        return std::make_unique<TEVConnector>(std::make_unique<IdentityClientConfig>(
            IdentityClientConfig{"client-1", secret, scope, std::string("https://") + testsupport::kStandInHost}));
    }
    // The list covers the whole test: scripting new answers does not empty it, so the counts add
    // up.
    std::vector<testsupport::ReceivedRequest> sent() { return standIn().received(); }
};

TEST_F(IdentityConnector, TheFirstGrantUsesTheDeviceTokenAndLaterOnesTheCachedRefreshToken) {
    standIn().script({answer(200, kTokens), answer(200, kTokens)});
    std::wstring text;
    EXPECT_EQ(connector()->FetchAccessTokenFromDeviceToken("DT", "device 1", text), kIdentitySuccess);
    EXPECT_EQ(text, L"{\"access_token\":\"AT\",\"refresh_token\":\"RT\",\"expires_in\":60000,\"userId\":\"u\"}");
    std::string access;
    // The lookup takes two steps: client values and device token lead to the refresh token RT, and
    // RT leads to the access token.
    EXPECT_EQ(connector()->GetCachedAccessToken("DT", access), kIdentitySuccess);
    EXPECT_EQ(access, "AT");

    // This fetch goes out although AT is cached and still usable. Only the grant changes: RT takes
    // the place of the device token, and neither device_id nor device_token is sent.
    EXPECT_EQ(connector()->FetchAccessTokenFromDeviceToken("DT", "device 1", text), kIdentitySuccess);
    const auto got = sent();
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].target, "/tev/token/v1");
    EXPECT_EQ(got[0].body,
              "grant_type=device&device_id=device+1&device_token=DT&client_id=client-1&client_secret=s&scope=openid"
              "&locale=en_US");
    EXPECT_EQ(got[0].header("Content-Type"), "application/x-www-form-urlencoded");
    EXPECT_EQ(got[0].header("X-TEV-ClientId"), "client-1");
    EXPECT_EQ(got[0].header("Connection"), "close");
    EXPECT_FALSE(got[0].hasHeader("User-Agent"));
    EXPECT_EQ(got[1].body,
              "grant_type=refresh_token&refresh_token=RT&client_id=client-1&client_secret=s&scope=openid&locale=en_US");
}

TEST_F(IdentityConnector, ARefusedRefreshTokenIsDroppedAndTheDeviceTokenTriedAtOnce) {
    StoreRefreshToken("client-1", "s", "openid", "DT", "OLD");
    // With the highest possible expiry the old access token cannot simply run out, so the failed
    // lookup at the end proves that it was removed together with OLD.
    StoreAccessToken("OLD", "old access", ~0ull, L"{}");
    // One call uses up both answers: the 400 for the refresh token is not reported, and the caller
    // sees the status of the device grant that follows.
    standIn().script({answer(400, R"({"error":"invalid_grant"})"), answer(200, kTokens)});
    std::wstring text;
    EXPECT_EQ(connector()->FetchAccessTokenFromDeviceToken("DT", "d", text), kIdentitySuccess);
    const auto got = sent();
    ASSERT_EQ(got.size(), 2u);
    EXPECT_THAT(got[0].body, HasSubstr("grant_type=refresh_token&refresh_token=OLD"));
    EXPECT_THAT(got[1].body, HasSubstr("grant_type=device"));
    EXPECT_EQ(GetRefreshToken("client-1", "s", "openid", "DT"), "RT");
    std::string token;
    std::uint64_t expiry = 0;
    // This local hides the answer() helper from here on, so scripted answers have to be built
    // above it.
    std::wstring answer;
    EXPECT_FALSE(LookupAccessToken("OLD", token, expiry, answer));
}

TEST_F(IdentityConnector, ErrorAnswersOfTheDeviceGrantBecomeStatuses) {
    struct Case {
        testsupport::ScriptedAnswer reply;
        IdentityServiceStatus status;
        bool refreshCached;
    };
    // The error text of a 400 decides the status, unless a jump member is there too: then the jump
    // wins. The 200 with expires_in 0 is a success that keeps the refresh token although its
    // access token is of no use. For 401, 404 and 503 the body says nothing and the HTTP status
    // decides.
    const Case cases[] = {
        {answer(400, R"({"error":"invalid_grant"})"), 20, false},
        {answer(400, R"({"error":"access_denied"})"), 3, false},
        {answer(400, R"({"error":"ride_KestaID_new"})"), 38, false},
        {answer(400, R"({"error":"something"})"), 3, false},
        {answer(400, R"({"error":"e","jump":"https://j"})"), kIdentityJumpUrlRequired, false},
        {answer(200, R"({"access_token":"AT","refresh_token":"RT","expires_in":0})"), kIdentitySuccess, true},
        {answer(401, "{}"), 11, false},
        {answer(404, "{}"), kIdentityNotFound, false},
        {answer(503, "{}"), kIdentityNotFound, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reply.body);
        // The row with expires_in 0 leaves RT in the cache. Without this call the 401 row after it
        // would begin with a refresh grant and not test the device grant.
        ClearAllTokenCaches();
        standIn().script({c.reply});
        std::wstring text;
        EXPECT_EQ(connector()->FetchAccessTokenFromDeviceToken("DT", "d", text), c.status);
        EXPECT_EQ(!GetRefreshToken("client-1", "s", "openid", "DT").empty(), c.refreshCached);
        std::string access;
        EXPECT_EQ(connector()->GetCachedAccessToken("DT", access), kIdentityNotFound);  // nothing usable cached
    }
    std::wstring text;
    EXPECT_EQ(connector()->FetchAccessTokenFromDeviceToken("", "d", text), kIdentityInputMissing);
}

TEST_F(IdentityConnector, TheScopeIsFormEncodedAndTheSecretSentAsItIs) {
    std::wstring text;
    ASSERT_EQ(connector("openid, email", "a b,c")->FetchAccessTokenFromDeviceToken("DT", "d", text), kIdentitySuccess);
    EXPECT_THAT(sent().at(0).body, HasSubstr("&client_secret=a b,c&scope=openid%2c+email&"));
}

TEST_F(IdentityConnector, ProfileRevocationAndContinueTokenRequests) {
    // The answers are used up in order: profile, first revocation, second revocation, continue
    // token. Adding or moving a call below shifts the answers of the calls after it.
    standIn().script({answer(200, R"({"name":"Ann"})"), answer(200, "{}"), answer(401, "{}"),
                      answer(200, R"({"jump":"https://j"})")});
    auto c = connector();
    std::wstring text;
    // An empty access token is not missing input to FetchProfile: the request goes out as a bare
    // bearer_token= and the server decides.
    EXPECT_EQ(c->FetchProfile("", text), kIdentitySuccess);
    EXPECT_EQ(text, L"{\"name\":\"Ann\"}");

    StoreRefreshToken("client-1", "s", "openid", "DT", "RT");
    EXPECT_EQ(c->RevokeDeviceToken("DT"), kIdentitySuccess);
    EXPECT_EQ(GetRefreshToken("client-1", "s", "openid", "DT"), "");  // a revocation empties the caches
    // The revocation before has just emptied the cache, so the token is stored again for the
    // failing one to leave in place.
    StoreRefreshToken("client-1", "s", "openid", "DT", "RT");
    EXPECT_EQ(c->RevokeDeviceToken("DT"), 11);
    EXPECT_EQ(GetRefreshToken("client-1", "s", "openid", "DT"), "RT");  // a failure leaves them

    // The three empty arguments are left out of the body rather than sent as empty fields.
    EXPECT_EQ(c->FetchContinueToken("AT", "target-1", "", "", "", text), kIdentitySuccess);
    std::string jump;
    EXPECT_EQ(c->ParseTEVFetchContinueTokenResponse(text, jump), kIdentitySuccess);
    EXPECT_EQ(jump, "https://j");

    const auto got = sent();
    ASSERT_EQ(got.size(), 4u);
    EXPECT_EQ(got[0].target, "/tev/profile/v1");
    EXPECT_EQ(got[0].body, "bearer_token=");
    EXPECT_EQ(got[1].target, "/tev/invalidate_token/v1");
    EXPECT_EQ(got[1].body, "token_type=device_token&token=DT&client_id=client-1&cascading=all");
    EXPECT_EQ(got[3].target, "/tev/jumptoken/v1");
    EXPECT_EQ(got[3].body, "bearer_token=AT&target_client_id=target-1&client_id=client-1&locale=en_US");
    // The header names the target client, while client_id in the body still names the connector's
    // own.
    EXPECT_EQ(got[3].header("X-TEV-ClientId"), "target-1");

    auto noClient = std::make_unique<TEVConnector>(std::make_unique<IdentityClientConfig>(
        IdentityClientConfig{"", "s", "openid", std::string("https://") + testsupport::kStandInHost}));
    // Revoking without a client id is refused before a request is made, so the count stays at 4.
    EXPECT_EQ(noClient->RevokeDeviceToken("DT"), kIdentityInputMissing);
    EXPECT_EQ(sent().size(), 4u);
}

// The client id comes from the settings, the continue token's target from the
// caller: neither reaches the service with a control character in its header.
TEST_F(IdentityConnector, AClientIdWithAControlCharacterIsNeverSent) {
    for (const std::string& unfit : {std::string("client\r\nX-Injected: 1"), std::string("client\n"),
                                     std::string("client\x01")}) {
        SCOPED_TRACE(testing::PrintToString(unfit));
        auto c = std::make_unique<TEVConnector>(std::make_unique<IdentityClientConfig>(
            IdentityClientConfig{unfit, "s", "openid", std::string("https://") + testsupport::kStandInHost}));
        std::wstring text;
        EXPECT_EQ(c->FetchAccessTokenFromDeviceToken("DT", "d", text), kIdentityTransportFailure);
        std::string refresh;
        std::uint64_t expiry = 0;
        EXPECT_EQ(c->FetchAccessTokenForAuthCode("CODE", "", text, refresh, expiry), kIdentityTransportFailure);
        EXPECT_EQ(c->RevokeDeviceToken("DT"), kIdentityTransportFailure);
        EXPECT_EQ(connector()->FetchContinueToken("AT", unfit, "", "", "", text), kIdentityTransportFailure);
    }
    EXPECT_TRUE(sent().empty());
}

TEST_F(IdentityConnector, AnAuthorizationCodeGrantUsesACachedAnswerUntilItExpires) {
    standIn().script({answer(200, kTokens)});
    auto c = connector();
    std::wstring text;
    std::string refresh;
    std::uint64_t expiry = 0;
    // With neither a code nor a refresh token the call is refused. With a code it hands back RT
    // and the expires_in figure itself, 60000, which is a length of time and not a point in time.
    EXPECT_EQ(c->FetchAccessTokenForAuthCode("", "", text, refresh, expiry), kIdentityInputMissing);
    EXPECT_EQ(c->FetchAccessTokenForAuthCode("CODE", "", text, refresh, expiry), kIdentitySuccess);
    EXPECT_EQ(refresh, "RT");
    EXPECT_EQ(expiry, 60000u);
    EXPECT_THAT(sent().at(0).body, HasSubstr("grant_type=authorization_code&code=CODE"));
    // The answer is cached under its refresh token: nothing more is sent.
    text.clear();
    // The refresh token decides although a code is given too, so CODE is not spent again. text was
    // emptied first and can only hold the cached answer.
    EXPECT_EQ(c->FetchAccessTokenForAuthCode("CODE", "RT", text, refresh, expiry), kIdentitySuccess);
    EXPECT_THAT(text, HasSubstr(L"\"access_token\":\"AT\""));
    EXPECT_EQ(sent().size(), 1u);
}

// The two expiry boundaries: a cached access token that expires right now is
// no longer handed out, while the authorization-code grant still uses an
// answer whose expiry is now and refreshes only one that expired before.
TEST_F(IdentityConnector, CachedTokensExpireAtTheirBoundaries) {
    // With the clock stopped, now stays exact while the expiries around it are tried; a running
    // clock could pass now + 1 before the lookup.
    platform::useManualClock(true);
    const std::uint64_t now = static_cast<std::uint64_t>(platform::unixTimeMillis());
    auto c = connector();
    StoreRefreshToken("client-1", "s", "openid", "DT", "RT");
    std::string access;
    // Storing again under RT replaces the entry, so only the expiry changes between the steps. The
    // lookup wants an expiry later than the present: now + 1 passes, now does not.
    StoreAccessToken("RT", "AT", now + 1, L"{}");
    EXPECT_EQ(c->GetCachedAccessToken("DT", access), kIdentitySuccess);
    EXPECT_EQ(access, "AT");
    StoreAccessToken("RT", "AT", now, L"{}");
    access.clear();
    EXPECT_EQ(c->GetCachedAccessToken("DT", access), kIdentityNotFound);
    EXPECT_EQ(access, "");

    std::wstring text;
    std::string refresh;
    std::uint64_t expiry = 0;
    // Here the rule is expiry >= now: the stored answer comes back word for word although
    // GetCachedAccessToken has just refused the same expiry.
    StoreAccessToken("RT", "AT", now, L"{\"access_token\":\"AT\"}");
    EXPECT_EQ(c->FetchAccessTokenForAuthCode("CODE", "RT", text, refresh, expiry), kIdentitySuccess);
    EXPECT_EQ(text, L"{\"access_token\":\"AT\"}");
    EXPECT_TRUE(sent().empty());
    standIn().script({answer(200, kTokens)});
    // One millisecond further back the answer is stale, and the request that follows is a refresh
    // grant with RT, not a grant for CODE.
    StoreAccessToken("RT", "AT", now - 1, L"{\"access_token\":\"AT\"}");
    EXPECT_EQ(c->FetchAccessTokenForAuthCode("CODE", "RT", text, refresh, expiry), kIdentitySuccess);
    ASSERT_EQ(sent().size(), 1u);
    EXPECT_THAT(sent()[0].body, HasSubstr("grant_type=refresh_token&refresh_token=RT"));
    platform::useManualClock(false);
}

// Every request of the connector gives up after 30 seconds: here on a server
// that takes the connection but never completes the handshake.
TEST_F(IdentityConnector, ARequestGivesUpAfterThirtySeconds) {
    const testsupport::LoopbackListener silent;
    ASSERT_NE(silent.port, 0);
    env_.set("TEVLIB_HTTPS_CONNECT_TO",
             std::string(testsupport::kStandInHost) + ":443:127.0.0.1:" + std::to_string(silent.port));
    std::wstring text;
    // Real time is measured, so this uses the steady clock and not the platform clock, and the
    // test does take about 30 seconds.
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(connector()->FetchProfile("AT", text), 8);  // the request layer's time-out
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    // The bounds leave 100 ms below 30 seconds and 2 seconds above, so a limit of 29 or 33 seconds
    // would fail.
    EXPECT_GE(took.count(), 29900);
    EXPECT_LT(took.count(), 32000);
}

}  // namespace
