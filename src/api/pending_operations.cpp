// Synchronous operations whose local stores are not built yet: they check
// nothing and answer TEV_ERROR_FAILURE.
#include "api/tev_lib_impl.h"

int TEVLibImpl::fetchAccounts(TEVRef, const char*, char**) { return TEV_ERROR_FAILURE; }
int TEVLibImpl::fetchDefaultUserInfoForClientId(TEVRef, const char*, char**) { return TEV_ERROR_FAILURE; }
int TEVLibImpl::fetchUserProfileData(TEVRef, const char*, char**) { return TEV_ERROR_FAILURE; }
int TEVLibImpl::setProxyCredentials(const char*, const char*) { return TEV_ERROR_FAILURE; }
int TEVLibImpl::storeDeviceTokenAndUserProfile(TEVRef, const char*, const char*, const char*, const char*, bool) {
    return TEV_ERROR_FAILURE;
}
