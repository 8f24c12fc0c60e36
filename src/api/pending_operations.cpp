// Operations whose request handling and local stores are not built yet: they
// check nothing and answer TEV_ERROR_FAILURE, so no caller waits for a callback.
#include "api/tev_lib_impl.h"

int TEVLibImpl::fetchAccessToken(TEVRef, const char*, const char*, const char*, const char*, const char*,
                                 const char*, ClientCallbackFn) {
    return TEV_ERROR_FAILURE;
}
int TEVLibImpl::fetchAccessToken2(TEVRef, const char*, ClientCallbackFn) { return TEV_ERROR_FAILURE; }
int TEVLibImpl::fetchIDPResponseForKey(TEVRef, const char*, ClientCallbackFn) { return TEV_ERROR_FAILURE; }
int TEVLibImpl::revokeDeviceToken(TEVRef, const char*, const char*, const void*, ClientCallbackFn) {
    return TEV_ERROR_FAILURE;
}
int TEVLibImpl::fetchAccounts(TEVRef, const char*, char**) { return TEV_ERROR_FAILURE; }
int TEVLibImpl::releaseData(TEVRef, std::int32_t, char**) { return TEV_ERROR_FAILURE; }
int TEVLibImpl::fetchDefaultUserInfoForClientId(TEVRef, const char*, char**) { return TEV_ERROR_FAILURE; }
int TEVLibImpl::fetchUserProfileData(TEVRef, const char*, char**) { return TEV_ERROR_FAILURE; }
int TEVLibImpl::setProxyCredentials(const char*, const char*) { return TEV_ERROR_FAILURE; }
int TEVLibImpl::setProxyCredentialsInTEVLibSession(TEVRef, const char*, const char*, bool) {
    return TEV_ERROR_FAILURE;
}
int TEVLibImpl::getProxyCredentialsInTEVLibSession(TEVRef, char**) { return TEV_ERROR_FAILURE; }
int TEVLibImpl::fetchContinueToken(TEVRef, const char*, const char*, const char*, const char*, const char*,
                                   const char*, ClientCallbackFn) {
    return TEV_ERROR_FAILURE;
}
int TEVLibImpl::QPLLogin(TEVRef, const char*, ClientCallbackFn) { return TEV_ERROR_FAILURE; }
int TEVLibImpl::setUserAsDefaultForClientId(TEVRef, const char*, const char*) { return TEV_ERROR_FAILURE; }
int TEVLibImpl::getDeviceID(TEVRef, char**) { return TEV_ERROR_FAILURE; }
int TEVLibImpl::logOutUserForClient(TEVRef, const char*, const char*, ClientCallbackFn) { return TEV_ERROR_FAILURE; }
int TEVLibImpl::storeDeviceTokenAndUserProfile(TEVRef, const char*, const char*, const char*, const char*, bool) {
    return TEV_ERROR_FAILURE;
}
int TEVLibImpl::fetchReleaseFlag(TEVRef, const char*, const char*, ClientCallbackFn) { return TEV_ERROR_FAILURE; }
int TEVLibImpl::setRetryAfterResponseHandlingData(TEVRef, std::int32_t, std::int32_t) { return TEV_ERROR_FAILURE; }
