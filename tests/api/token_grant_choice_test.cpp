/*
 * Checks which grant a token request ends up with, the session's refresh token or the stored
 * device token. The first test gives chooseTokenGrant sessions that match a fixed request or
 * differ from it. The second goes through prepareTokenGrant with a device token placed in the
 * store beforehand, and expects the record to hold both tokens afterwards.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "api/async_test_support.h"
#include "api/request_data.h"
#include "api/tev_lib_data.h"
#include "api/token_request_choice.h"
#include "logging/legacy_logger.h"

namespace {

struct Grant {
    const char* refreshToken;
    const char* clientId;
    const char* userGuid;
    const char* scope;
};

std::shared_ptr<TEVLibData> sessionWith(const Grant& g) {
    auto session = std::make_shared<TEVLibData>();
    session->setText(SessionText::refreshToken, g.refreshToken);
    session->setText(SessionText::clientID, g.clientId);
    session->setText(SessionText::userAccountGuid, g.userGuid);
    session->setText(SessionText::scope, g.scope);
    return session;
}

// Puts "stored-token" into the record from the start, so the fallback grant is already there when
// the choice is made.
RequestData requestFor(const char* clientId, const char* userGuid, const char* scope) {
    return RequestData(1, clientId, "secret", userGuid, nullptr, scope, "stored-token", "stored-id", nullptr);
}

TEST(TokenGrantChoice, TheRefreshTokenIsUsedOnlyForTheSameClientUserAndScope) {
    struct Case {
        const char* name;
        Grant session;
        bool refresh;
    };
    // Each session is held against the request for c, u and openid. With {"rt", "c2", "u",
    // "openid"} a refresh token exists but belongs to another client, so the device token is used.
    // The scope must match as an exact string: both "OpenID" and "openid,x" count as different.
    const Case cases[] = {
        {"same grant", {"rt", "c", "u", "openid"}, true},
        {"no refresh token", {"", "c", "u", "openid"}, false},
        {"other client", {"rt", "c2", "u", "openid"}, false},
        {"other user", {"rt", "c", "u2", "openid"}, false},
        {"scope differs in case", {"rt", "c", "u", "OpenID"}, false},
        {"scope is longer", {"rt", "c", "u", "openid,x"}, false},
        {"nothing granted yet", {"", "", "", ""}, false},
    };
    for (const Case& c : cases) {
        auto session = sessionWith(c.session);
        RequestData record = requestFor("c", "u", "openid");
        chooseTokenGrant(*session, record);
        EXPECT_EQ(record.requestType, c.refresh ? "fetchTokenFromRefreshToken" : "fetchTokenFromDeviceToken") << c.name;
        // The refresh token is copied only when it is used; otherwise the field stays empty, and a
        // token granted to another client or user does not travel with the request.
        EXPECT_EQ(record.refreshToken, c.refresh ? "rt" : "") << c.name;
        EXPECT_EQ(record.deviceToken, "stored-token") << c.name;  // sent as the fallback grant
    }
}

TEST(TokenGrantChoice, APreparedRequestCarriesTheStoredTokenAndTheSessionsRefreshToken) {
    Logger::getInstance().initialize();
    asynctest::clearStore();
    const std::string token = asynctest::deviceToken("user-9");
    ASSERT_TRUE(asynctest::prepareStore(asynctest::StoreState::principal, token, "device-9"));
    auto session = sessionWith({"rt", "c", "u", "openid"});
    // Both stored values are null here, unlike in requestFor, so the device token and "device-9"
    // found in the record below must have come from the store.
    RequestData record(1, "c", "secret", "u", nullptr, "openid", nullptr, nullptr, nullptr);
    EXPECT_EQ(prepareTokenGrant(*session, record), USER_AUTH_SUCCESS);
    // The check above does not end the test when it fails, so the store is emptied on that path
    // too.
    asynctest::clearStore();
    EXPECT_EQ(record.requestType, "fetchTokenFromRefreshToken");
    EXPECT_EQ(record.refreshToken, "rt");
    EXPECT_EQ(record.deviceToken, token);
    EXPECT_EQ(record.deviceId, "device-9");
}

}  // namespace
