/*
 * Decides which grant a token request will use. prepareTokenGrant first loads the device token,
 * without which nothing is sent, then chooseTokenGrant upgrades the request to the refresh token
 * if the session's last grant fits it.
 */
#include "api/token_request_choice.h"

#include <string>

#include "api/request_data.h"
#include "api/stored_device_token.h"
#include "api/tev_lib_data.h"
#include "logging/legacy_logger.h"

void chooseTokenGrant(const TEVLibData& session, RequestData& record) {
    record.requestType = "fetchTokenFromDeviceToken";
    // One read of the last grant's fields, so a grant finishing meanwhile
    // cannot pair its refresh token with another grant's client or scope.
    auto [refreshToken, userAccountGuid, clientID, scope] = session.texts<4>(
        {SessionText::refreshToken, SessionText::userAccountGuid, SessionText::clientID, SessionText::scope});
    if (refreshToken.empty()) return;
    // User, client and scope must all match exactly: a grant for scope "a b" does not serve a
    // request for "a", which then uses the device token.
    if (userAccountGuid != record.userAccountGuid || clientID != record.clientID || scope != record.scope) return;
    record.refreshToken = std::move(refreshToken);
    record.requestType = "fetchTokenFromRefreshToken";
}

int prepareTokenGrant(const TEVLibData& session, RequestData& record) {
    std::string deviceToken, deviceId;
    // A record that was found but holds an empty token counts as missing.
    if (readStoredDeviceToken(deviceToken, deviceId) != StoredTokenRead::found || deviceToken.empty()) {
        Logger::getInstance().logError("TEVLib",
                                       "Failed in fetching device token from local store while generating accessToken");
        return TEV_ERROR_DEVICE_TOKEN_NOT_PRESENT;
    }
    record.deviceToken = std::move(deviceToken);
    record.deviceId = std::move(deviceId);
    chooseTokenGrant(session, record);
    return USER_AUTH_SUCCESS;
}
