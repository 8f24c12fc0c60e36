// Synchronous operations on the machine's stored accounts and profile, and on
// the remembered proxy pair.
#include <string>

#include "api/operation_support.h"
#include "api/returned_buffer.h"
#include "api/tev_lib_data.h"
#include "api/tev_lib_impl.h"
#include "core/legacy_utilities.h"
#include "logging/legacy_logger.h"
#include "net/tev_lib_helper.h"
#include "net/token_response_data.h"
#include "platform/errors.h"

using namespace asyncop;

namespace {

// Argument lines of these operations that are logged at INFO.
int invalidAtInfo(const char* line) {
    log().logInfo(kComponent, "%s", line);
    return TEV_ERROR_INVALID_ARGUMENTS;
}

// Token and identifier are ASCII texts; they go to the helper byte by byte.
std::wstring widenBytes(const char* text) {
    std::wstring out;
    // The step through unsigned char prevents sign extension where char is signed: the byte 0xE9
    // becomes 0x00E9 and not 0xFFE9 in a 16-bit wchar_t. The loop needs a non-null,
    // zero-terminated text.
    for (const char* p = text; *p; ++p) out.push_back(static_cast<wchar_t>(static_cast<unsigned char>(*p)));
    return out;
}

}  // namespace

// A zero reference and an unknown one are told apart: the first is answered as an invalid
// argument, the second as a missing session. The session is only checked for here; the helper gets
// the reference itself.
int TEVLibImpl::fetchAccounts(TEVRef ref, const char* inClientID, char** outAccounts) {
    constexpr const char* kOperation = "TEV_fetchAccounts";
    log().logInfo(kComponent, "Performing fetch accounts...");
    if (ref == 0) return invalidArgument("TEV_Ref", kOperation);
    if (!findSession(ref)) return noSession(kOperation);
    if (absent(inClientID)) return invalidArgument("inClientID", kOperation);
    if (!outAccounts) return invalidArgument("outAccounts", kOperation);
    if (!initializeCom()) {
        log().logWarn(kComponent, "Failed in initializing COM while invoking TEV_fetchAccounts, error : %d",
                      static_cast<int>(platform::lastError()));
        return TEV_ERROR_FAILURE;
    }
    TEVLibHelper helper;
    std::string userId;
    // The lookup decides only whether this line is logged. A client without a default user goes on
    // to the records below, and their status alone is the answer.
    if (helper.fetchDefaultUserGUIDForClientID(inClientID, userId, ref) != USER_AUTH_SUCCESS)
        log().logInfo(kComponent, "No default user detected for requested clientId while invoking TEV_fetchAccounts");
    const int status = helper.createUserDataRecords(inClientID, "", outAccounts);
    if (status != USER_AUTH_SUCCESS)
        log().logWarn(kComponent, "Failed in createUserDataRecords while invoking TEV_fetchAccounts");
    return status;
}

// The steps are the default user for the client, then that user's stored profile, then a buffer
// for the caller. Each step has its own error code, and outUserData is not touched before the last
// one.
int TEVLibImpl::fetchDefaultUserInfoForClientId(TEVRef ref, const char* inClientId, char** outUserData) {
    log().logInfo(kComponent, "Performing fetchDefaultUserInfoForClientId...");
    if (ref == 0) return invalidAtInfo("Invalid argument inRef to fetchDefaultUserInfoForClientId...");
    if (!findSession(ref)) return noSession("TEV_fetchDefaultUserInfoForClientId");
    if (absent(inClientId)) return invalidAtInfo("Invalid argument inClientId to fetchDefaultUserInfoForClientId...");
    if (!outUserData) return invalidAtInfo("Invalid argument outUserData to fetchDefaultUserInfoForClientId...");
    TEVLibHelper helper;
    std::string userId;
    // Done before COM is set up, so a client without a default user gets its specific code even
    // where COM could not be initialized.
    if (helper.fetchDefaultUserGUIDForClientID(inClientId, userId, ref) != USER_AUTH_SUCCESS) {
        log().logInfo(kComponent, "Failed to get default user for clientId in fetchDefaultUserInfoForClientId...");
        return TEV_ERROR_DEFAULT_USER_FOR_CLIENTID_NOT_PRESENT;
    }
    if (!initializeCom()) {
        log().logWarn(kComponent, "Failed in initializing COM while invoking fetchDefaultUserInfoForClientId, error : %d",
                      static_cast<int>(platform::lastError()));
        return TEV_ERROR_FAILURE;
    }
    std::string profile;
    if (!helper.fetchUserProfileDataFromLocalStore(userId, profile, ref)) {
        log().logInfo(kComponent, "Failed to get user profile data for clientId in fetchDefaultUserInfoForClientId...");
        return TEV_ERROR_IN_READ_USER_DATA;
    }
    // The two texts are the log lines for the two ways the hand-over can fail, allocation and
    // copying.
    return handOutText(profile, outUserData,
                       "Failed in allocating memory to outBuffer in fetchDefaultUserInfoForClientId",
                       "Failed in copying user content xml in fetchDefaultUserInfoForClientId");
}

// Like fetchDefaultUserInfoForClientId but with the user named by the caller, so the default-user
// lookup and its error code drop out. COM is therefore set up before the first use of the helper.
int TEVLibImpl::fetchUserProfileData(TEVRef ref, const char* UserGuid, char** outUserData) {
    log().logInfo(kComponent, "Performing TEV_fetchUserProfileData...");
    if (ref == 0) return invalidAtInfo("Invalid argument inRef to TEV_fetchUserProfileData...");
    if (!findSession(ref)) return noSession("TEV_fetchUserProfileData");
    if (absent(UserGuid)) return invalidAtInfo("Invalid argument UserGuid to TEV_fetchUserProfileData...");
    if (!outUserData) return invalidAtInfo("Invalid argument outUserData to TEV_fetchUserProfileData...");
    if (!initializeCom()) {
        log().logWarn(kComponent, "Failed in initializing COM while invoking TEV_fetchUserProfileData, error : %d",
                      static_cast<int>(platform::lastError()));
        return TEV_ERROR_FAILURE;
    }
    std::string profile;
    if (!TEVLibHelper().fetchUserProfileDataFromLocalStore(UserGuid, profile, ref)) {
        log().logInfo(kComponent, "Failed to get default user for clientId in TEV_fetchUserProfileData...");
        return TEV_ERROR_IN_READ_USER_DATA;
    }
    return handOutText(profile, outUserData, "Failed in allocating memory to outBuffer in TEV_fetchUserProfileData",
                       "Failed in copying user content xml in TEV_fetchUserProfileData");
}

int TEVLibImpl::setProxyCredentials(const char* userName, const char* password) {
    // Both go into a proxy's authorization header, which carries no control character.
    if (absent(userName) || !password || unfitForHeader(userName) || unfitForHeader(password)) {
        log().logWarn(kComponent, "invalid arguments to TEV_setProxyCredentials");
        return TEV_ERROR_INVALID_ARGUMENTS;
    }
    // A session of its own, so the store is configured as for any session.
    TEVRef temporary = createRef(nullptr, 0);
    if (temporary == 0) {
        log().logError(kComponent, "Failed in internal TEV_createRef");
        return TEV_ERROR_FAILURE;
    }
    auto release = [&] {
        if (releaseRef(&temporary) != 0) log().logInfo(kComponent, "Failed in intenal TEV_releaseRef");
    };
    if (!findSession(temporary)) {
        log().logWarn(kComponent, "Failed to get SharedObject while invoking setProxyCredentials");
        release();
        return TEV_ERROR_INVALID_ARGUMENTS;
    }
    if (!TEVLibHelper().setProxyCredentialsInLocalStore(userName, password)) {
        log().logWarn(kComponent, "Failed to set proxy credentials in local store in setProxyCredentials");
        release();
        return TEV_ERROR_FAILURE;
    }
    release();
    log().logTrace(kComponent, "Proxy credentials set in local store successfully in setProxyCredentials");
    return USER_AUTH_SUCCESS;
}

// Works in the order parse, check, store, save, launch; a failure in the first three returns
// before the later steps begin. Only a true launch reaches saveDeviceToken and invokeVORU.
int TEVLibImpl::storeDeviceTokenAndUserProfile(TEVRef ref, const char* inClientId, const char* inDeviceToken,
                                               const char* inDeviceID, const char* inUserProfileData, bool launch) {
    log().logInfo(kComponent, "Performing storeDeviceTokenAndUserProfile...");
    if (ref == 0) return invalidAtInfo("Invalid argument inRef to storeDeviceTokenAndUserProfile...");
    if (!findSession(ref)) return noSession("TEV_storeDeviceTokenAndUserProfile");
    if (absent(inClientId)) return invalidAtInfo("Invalid argument inClientId to storeDeviceTokenAndUserProfile...");
    if (absent(inDeviceToken))
        return invalidAtInfo("Invalid argument inDeviceToken to storeDeviceTokenAndUserProfile...");
    if (absent(inDeviceID)) return invalidAtInfo("Invalid argument inDeviceID to storeDeviceTokenAndUserProfile...");
    if (absent(inUserProfileData))
        return invalidAtInfo("Invalid argument inUserProfileData to storeDeviceTokenAndUserProfile...");

    TEVLibHelper helper;
    TokenResponseData record;
    std::string serverError;
    // The parser's own code is returned unchanged, so callers can see codes other than the ones
    // named in this function.
    const int parsed = helper.parseJsonString(inUserProfileData, record, serverError);
    if (parsed != USER_AUTH_SUCCESS) {
        log().logWarn(kComponent, "Error:%s received while parsing JSON in storeDeviceTokenAndUserProfile",
                      serverError.c_str());
        return parsed;
    }
    // All three fields are needed. JSON with a user ID and an access token but no refresh token
    // ends here as invalid arguments, before this function has stored anything.
    if (record.userId.empty() || record.refresh_token.empty() || record.access_token.empty()) {
        log().logWarn(kComponent,
                      "Unable to extract required tokens/data from JSON user data in storeDeviceTokenAndUserProfile");
        return TEV_ERROR_INVALID_ARGUMENTS;
    }
    // The caller's device token replaces any the JSON carried, and has to be in the record before
    // storeUserProfileDetails receives it.
    record.device_token = inDeviceToken;
    std::string profile;
    // Also fills profile, the text that saveProfileInfo and invokeVORU use below, so it must run
    // before both.
    if (helper.storeUserProfileDetails(inClientId, record, profile) != 0) {
        log().logWarn(kComponent,
                      "Unable to store device token and user profile in local store for storeDeviceTokenAndUserProfile");
        return TEV_ERROR_IN_SAVE_USER_DATA;
    }
    log().logInfo(kComponent, "Before launch isLaunchvoru");
    // From here the answer is settled as success; the remaining helper calls do not change it.
    helper.saveProfileInfo(inDeviceID, profile);
    if (launch) {
        log().logInfo(kComponent, "Invoking voru with voru_updateidentityandprofile");
        helper.saveDeviceToken(inDeviceID, inDeviceToken);
        std::wstring wideProfile;
        // The profile may hold names beyond ASCII, so it is decoded as UTF-8, while the token and
        // device ID are widened byte by byte.
        utilUtf8ToWide(profile, wideProfile);
        helper.invokeVORU(L"updateidentity", widenBytes(inDeviceToken), widenBytes(inDeviceID), wideProfile);
    }
    return USER_AUTH_SUCCESS;
}
