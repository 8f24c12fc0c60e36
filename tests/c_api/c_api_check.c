/* Built as C against the public header alone: loads the library with dlopen,
 * resolves all 28 exports and opens and releases one session. */
#include <dlfcn.h>
#include <stdio.h>
#include <string.h>

#include "tevlib.h"

/* The names to look up. Their number is also written into the check in main, so a new or removed
   export needs both changed. */
static const char* const kExports[] = {
    "TEV_createRef", "TEV_createRefEx", "TEV_createRefForProductVersion", "TEV_createRefExWithXMLParams",
    "TEV_releaseRef", "TEV_fetchAccessToken", "TEV_fetchAccessToken2", "TEV_fetchIDPResponseForKey",
    "TEV_revokeDeviceToken", "TEV_fetchContinueToken", "TEV_QPLLogin", "TEV_logOutUserForClient",
    "TEV_fetchAccounts", "TEV_releaseData", "TEV_fetchDefaultUserInfoForClientId", "TEV_fetchUserProfileData",
    "TEV_setProxyCredentials", "TEV_setProxyCredentialsInTEVLibSession", "TEV_getProxyCredentialsFromTEVLibSession",
    "TEV_setUserAsDefaultForClientId", "TEV_getDeviceID", "TEV_storeDeviceTokenAndUserProfile",
    "TEV_storeDeviceTokenAndUserProfileEx", "TEV_setRetryAfterResponseHandlingData", "TEV_fetchReleaseFlag",
    "TEV_fetchFeatureFlags", "TEV_registerClientToGroup", "TEV_deregisterClientFromGroup",
};

int main(int argc, char** argv) {
    if (argc < 2) {
        fprintf(stderr, "usage: %s libtevlib.so\n", argv[0]);
        return 2;
    }
    /* RTLD_NOW resolves the library's undefined symbols during the load, so a missing dependency
       fails here and not at a later call. RTLD_LOCAL keeps its symbols out of the global scope, so
       the lookups below go through the handle. */
    void* lib = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
    if (!lib) {
        fprintf(stderr, "dlopen: %s\n", dlerror());
        return 1;
    }
    size_t count = sizeof kExports / sizeof kExports[0];
    int missing = 0;
    /* A missing name is counted and the loop goes on, so one run reports all of them. */
    for (size_t i = 0; i < count; ++i) {
        if (!dlsym(lib, kExports[i])) {
            fprintf(stderr, "missing export %s\n", kExports[i]);
            ++missing;
        }
    }
    if (count != 28 || missing) return 1;

    /* Typed by the header's own declarations. */
    __typeof__(&TEV_createRef) createRef = (__typeof__(&TEV_createRef))dlsym(lib, "TEV_createRef");
    /* __typeof__ does not evaluate its operand, so naming the function here takes only its type
       and needs no linking against the library. */
    __typeof__(&TEV_releaseRef) releaseRef = (__typeof__(&TEV_releaseRef))dlsym(lib, "TEV_releaseRef");
    int context = 7;
    TEVRef ref = createRef(&context, 0);
    if (ref == 0) return 1;
    if (releaseRef(&ref) != USER_AUTH_SUCCESS) return 1;
    /* Releasing the same variable twice and passing a null pointer are told apart by their codes. */
    if (releaseRef(&ref) != TEV_ERROR_INVALID_ARGUMENTS) return 1;
    if (releaseRef(NULL) != TEV_ERROR_FAILURE) return 1;
    /* Comes after the last call, since createRef and releaseRef point into the library. */
    dlclose(lib);
    printf("28 exports resolved; session opened and released\n");
    return 0;
}
