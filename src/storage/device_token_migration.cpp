/*
 * Rebuilds a user profile by exchanging the stored device token for fresh tokens. The TEVLibHelper
 * method reads the principal from the secure store, finds the caller's session by its reference,
 * lets buildGrantRequest fill the request, sends it, and passes the answer to completeFromAnswer.
 * That step parses and checks the answer, builds and saves the profile, and then updates the
 * session. The session must be found before the request is built, because it supplies the
 * endpoint.
 */
#include "storage/device_token_migration.h"

#include <utility>

#include "api/request_data.h"
#include "api/shared_object_registry.h"
#include "api/tev_lib_data.h"
#include "core/library_settings.h"
#include "logging/legacy_logger.h"
#include "net/tev_lib_helper.h"
#include "net/token_response_data.h"
#include "storage/secure_store_bridge.h"
#include "tevlib.h"

namespace devicetokenmigration {

namespace {

constexpr const char* kComponent = "TEVLibHelper";

Logger& log() { return Logger::getInstance(); }

// 8-4-4-4-12 hexadecimal digits with hyphens.
bool isGuidText(const std::string& text) {
    if (text.size() != 36) return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        // Digit groups fill indices 0-7, 9-12, 14-17, 19-22 and 24-35, which leaves 8, 13, 18 and
        // 23 for the hyphens: 32 digits plus 4 hyphens give the 36 characters required above.
        const bool hyphenPlace = i == 8 || i == 13 || i == 18 || i == 23;
        const bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
        if (hyphenPlace ? c != '-' : !hex) return false;
    }
    return true;
}

}  // namespace

std::optional<std::string> clientSecretFor(kesta::vor::internal::Environment environment) {
    const auto setting = environment == kesta::vor::internal::kEnvironmentProduction
                             ? kSettingMigrationClientSecretProduction
                             : kSettingMigrationClientSecretOther;
    std::optional<std::string> secret = GetLibrarySetting(setting);
    if (!secret || !isGuidText(*secret)) return std::nullopt;
    return secret;
}

bool buildGrantRequest(const TEVLibData& session, const std::string& deviceToken, const std::string& deviceId,
                       RequestData& request) {
    // Read afresh on every run, like every other environment choice.
    kesta::vor::internal::Environment environment = kesta::vor::internal::kEnvironmentProduction;
    // The call's result is not looked at: if it leaves the variable alone, the preset production
    // value selects the secret.
    kesta::vor::internal::GetEnvironment(environment);
    const std::optional<std::string> secret = clientSecretFor(environment);
    if (!secret) {
        log().logWarn(kComponent,
                      "Client secret setting missing or malformed, nothing sent in "
                      "ExchangeDevTokenAndGenerateProfileXML");
        return false;
    }
    // No handle: the request is the migration's own, not the session's.
    request = RequestData(0, kClientId, secret->c_str(), "", "", kScope, deviceToken.c_str(), deviceId.c_str(),
                          nullptr);
    // Cleared after construction, so the request carries an empty state whatever the constructor
    // put there.
    request.state.clear();
    // The names on the left are bound in the order of the list passed to texts, so the two must be
    // changed together.
    auto [endpoint, locale, userAgent] =
        session.texts<3>({SessionText::endpoint, SessionText::locale, SessionText::userAgent});
    request.endpoint = std::move(endpoint);
    request.locale = std::move(locale);
    request.userAgent = std::move(userAgent);
    return true;
}

int completeFromAnswer(TEVLibHelper& helper, const std::string& answer, const std::string& deviceToken,
                       const std::string& deviceId, RequestData& request, std::shared_ptr<TEVLibData> session,
                       std::string& profile) {
    TokenResponseData response;
    std::string serverError;
    if (const int parsed = helper.parseJsonString(answer, response, serverError); parsed != USER_AUTH_SUCCESS) {
        log().logWarn(kComponent, "Error:%s received from server in ExchangeDevTokenAndGenerateProfileXML",
                      serverError.c_str());
        return parsed;
    }
    if (response.access_token.empty() || response.refresh_token.empty() || response.userId.empty()) {
        log().logWarn(kComponent,
                      "Unable to extract required tokens/data from response received for "
                      "ExchangeDevTokenAndGenerateProfileXML");
        return TEV_ERROR_IN_GET_AUTH_DATA_FROM_IDP;
    }
    // The grant answers no device token; the profile keeps the one stored.
    response.device_token = deviceToken;
    // Set only after the answer has passed its checks, so earlier failures leave the caller's text
    // alone. If the build below fails, the caller is left with this empty document, because
    // createUserProfileXML writes its text only on success.
    profile = "<UserData/>";
    // This build leaves out the AccessToken and RefreshToken elements; the new refresh token
    // reaches the session through the request instead.
    if (!helper.createUserProfileXML(kClientId, response, profile)) {
        log().logWarn(kComponent,
                      "Failed in creating user data xml while storing user profile details "
                      "ExchangeDevTokenAndGenerateProfileXML");
        return TEV_ERROR_FAILURE;
    }
    // A failed save is logged there; the caller still reads the built text.
    helper.saveProfileInfo(deviceId, profile);
    request.refreshToken = response.refresh_token;
    request.userAccountGuid = response.userId;
    // A failed session update does not change the status, since the profile has been built by then
    // and the caller can use it.
    if (helper.updateTEVRef(std::move(session), request))
        log().logWarn(kComponent, "Successfully migrated from ExchangeDevTokenAndGenerateProfileXML");
    else
        log().logWarn(kComponent,
                      "Unable to update TEVLib session with the response received in "
                      "ExchangeDevTokenAndGenerateProfileXML");
    return USER_AUTH_SUCCESS;
}

}  // namespace devicetokenmigration

int TEVLibHelper::ExchangeDevTokenAndGenerateProfileXML(std::string& profile, TEVRef ref) {
    std::string deviceToken, deviceId;
    // A zero reference is answered like a missing principal, although the store is read first in
    // both cases.
    if (getPrincipalFromSecureStore(getSecureStoreMutex(), deviceToken, deviceId) != 0 || ref == 0) {
        Logger::getInstance().logWarn(
            "TEVLibHelper", "Failed to fetch principal from secure strore in ExchangeDevTokenAndGenerateProfileXML");
        return TEV_ERROR_DEVICE_TOKEN_NOT_PRESENT;
    }
    Logger::getInstance().logWarn(
        "TEVLibHelper", "Generating user profile by exchanging device token in ExchangeDevTokenAndGenerateProfileXML");
    std::wstring key;
    refToSharedObjectKey(ref, key);
    // The shared pointer keeps the session alive through the network call, even if the registry
    // drops it meanwhile.
    std::shared_ptr<TEVLibData> session = SharedObjectRegistry::getInstance().find(key);
    if (!session) {
        // Released meanwhile: without its endpoint there is nowhere the token
        // may be sent, and no default may stand in for the caller's choice.
        Logger::getInstance().logWarn(
            "TEVLibHelper", "Failed to get SharedObject while invoking ExchangeDevTokenAndGenerateProfileXML");
        return TEV_ERROR_INVALID_ARGUMENTS;
    }
    RequestData request;
    if (!devicetokenmigration::buildGrantRequest(*session, deviceToken, deviceId, request)) return TEV_ERROR_FAILURE;
    std::string answer;
    fetchAccessTokenForDeviceToken(request, answer);  // the answer, not the status, decides
    // The session can be moved away here because buildGrantRequest has already copied out the
    // texts it needed.
    return devicetokenmigration::completeFromAnswer(*this, answer, deviceToken, deviceId, request, std::move(session),
                                                    profile);
}
