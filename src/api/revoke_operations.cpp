// Revoking the stored device token, and the client logout that is one.
#include <memory>
#include <string>

#include "api/operation_support.h"
#include "api/request_data.h"
#include "api/stored_device_token.h"
#include "api/tev_lib_data.h"
#include "api/tev_lib_impl.h"
#include "logging/legacy_logger.h"
#include "platform/com.h"
#include "platform/errors.h"

using namespace asyncop;

namespace {

constexpr const char* kRevoke = "TEV_revokeDeviceToken";
constexpr const char* kLogOut = "TEV_logOutUserForClient";

// The session forgets its last grant, whatever the revocation answers.
void forgetGrant(TEVLibData& session) {
    // Each field is set to an empty text; endpoint, locale, user agent and proxy pair are not
    // touched.
    for (SessionText field : {SessionText::deviceToken, SessionText::userAccountGuid, SessionText::refreshToken,
                              SessionText::scope, SessionText::clientID})
        session.setText(field, std::string());
}

}  // namespace

int TEVLibImpl::revokeDeviceToken(TEVRef ref, const char* inUserAccountGuid, const char* inClientID,
                                  const void* /*unused*/, ClientCallbackFn inCallbackFn) {
    log().logInfo(kComponent, "Performing revoke device token...");
    if (ref == 0) return invalidArgument("TEV_Ref", kRevoke);
    auto session = findSession(ref);
    if (!session) return noSession(kRevoke);
    if (absent(inUserAccountGuid)) return invalidArgument("inUserAccountGuid", kRevoke);
    if (!inCallbackFn) return invalidArgument("inCallbackFn", kRevoke);
    // Optional, but one that is given goes into a header.
    if (unfitForHeader(inClientID)) return invalidArgument("inClientID", kRevoke);
    if (!initializeCom()) {
        log().logWarn(kComponent, "Failed in initializing COM error : %d", static_cast<int>(platform::lastError()));
        return TEV_ERROR_FAILURE;
    }
    std::string deviceToken, deviceId;
    const bool read = readStoredDeviceToken(deviceToken, deviceId) == StoredTokenRead::found;
    platform::comUninitialize();

    if (!read) {
        // Revoked all the same, without a token, so the server forgets this client.
        log().logWarn(kComponent, "Device token not present while performing TEV_revokeDeviceToken");
        forgetGrant(*session);
    } else if (deviceToken.empty()) {
        log().logWarn(kComponent,
                      "Failed in fetching device token from local store while performing TEV_revokeDeviceToken");
        forgetGrant(*session);
        return TEV_ERROR_USER_DATA_NOT_PRESENT;
    }

    auto record = std::make_unique<RequestData>(ref, "", "", inUserAccountGuid, "", "", deviceToken.c_str(),
                                                deviceId.c_str(), inCallbackFn);
    record->endpoint = session->text(SessionText::endpoint);
    if (std::string agent = session->text(SessionText::userAgent); !agent.empty()) record->userAgent = std::move(agent);
    if (!absent(inClientID)) record->clientID = inClientID;
    else log().logWarn(kComponent, "Invalid argument inClientID while invoking TEV_revokeDeviceToken");
    log().logInfo(kComponent, "Using environment:%s", record->endpoint.c_str());
    record->requestType = "revokeDeviceToken";
    return createThread(session, std::move(record));
}

int TEVLibImpl::logOutUserForClient(TEVRef ref, const char* inUserAccountGuid, const char* inClientID,
                                    ClientCallbackFn inCallbackFn) {
    log().logInfo(kComponent, "Performing logOutUserForClient..");
    if (ref == 0) return invalidArgument("TEV_Ref", kLogOut);
    if (!findSession(ref)) return noSession(kLogOut);
    if (absent(inUserAccountGuid)) return invalidArgument("inUserAccountGuid", kLogOut);
    if (absent(inClientID) || unfitForHeader(inClientID)) return invalidArgument("inClientID", kLogOut);
    if (!inCallbackFn) return invalidArgument("inCallbackFn", kLogOut);
    log().logInfo(kComponent, "Invoking TEV_revokeDeviceToken for call via TEV_logOutUserForClient");
    return revokeDeviceToken(ref, inUserAccountGuid, inClientID, "", inCallbackFn);
}
