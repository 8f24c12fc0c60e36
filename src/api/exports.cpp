// The exported C functions: each forwards to one facade operation. No exception
// crosses into the caller; an unexpected one answers as a failure.
#include "api/tev_lib_impl.h"

namespace {

// Runs one facade call and turns an exception into the given failure value. Result is deduced from
// onException unless named, so the value passed there also fixes the return type. Being noexcept,
// the function must catch everything itself: an exception that got out of it would end the process
// through std::terminate.
template <typename Result, typename Call>
Result guarded(Result onException, Call&& call) noexcept {
    try {
        // The facade object lives for this one call and is built inside the try, so a throwing
        // constructor is answered like a throwing operation. Nothing kept in the object carries
        // over to the next call; operations find their session through the TEVRef instead.
        TEVLibImpl impl;
        return call(impl);
    } catch (...) {
        // The handler covers the calling thread only; work that an operation starts on another
        // thread has to deal with its own exceptions.
        return onException;
    }
}

// Declared int so that guarded deduces int, matching the exported signatures, whatever type the
// constant itself has.
constexpr int kFailure = TEV_ERROR_FAILURE;

}  // namespace

extern "C" {

// Failure is 0 here, a value that fetchAccounts, for one, rejects as an invalid reference. TEVRef
// is named explicitly because the literal 0 alone would make Result an int.
TEV_API TEVRef TEV_createRef(void* clientContext, unsigned char unused) {
    return guarded<TEVRef>(0, [&](TEVLibImpl& impl) { return impl.createRef(clientContext, unused); });
}

TEV_API TEVRef TEV_createRefEx(void* clientContext, const char* inHost) {
    return guarded<TEVRef>(0, [&](TEVLibImpl& impl) { return impl.createRefEx(clientContext, inHost); });
}

TEV_API TEVRef TEV_createRefForProductVersion(void* clientContext, const char* inLEID) {
    return guarded<TEVRef>(0, [&](TEVLibImpl& impl) { return impl.createRefForProductVersion(clientContext, inLEID); });
}

TEV_API TEVRef TEV_createRefExWithXMLParams(void* clientContext, const char* inXMLData) {
    return guarded<TEVRef>(0, [&](TEVLibImpl& impl) { return impl.createRefExWithXMLParams(clientContext, inXMLData); });
}

// Takes the address of the reference, while the session operations take its value.
TEV_API int TEV_releaseRef(TEVRef* ref) {
    return guarded(kFailure, [&](TEVLibImpl& impl) { return impl.releaseRef(ref); });
}

// The empty string fills the facade parameter just before the callback, for which this signature
// has no counterpart.
TEV_API int TEV_fetchAccessToken(TEVRef ref, const char* inClientID, const char* inClientSecret,
                                 const char* inUserAccountGuid, const char* inServiceAccountGuid, const char* inScope,
                                 ClientCallbackFn inCallbackFn) {
    return guarded(kFailure, [&](TEVLibImpl& impl) {
        return impl.fetchAccessToken(ref, inClientID, inClientSecret, inUserAccountGuid, inServiceAccountGuid, inScope,
                                     "", inCallbackFn);
    });
}

// clientId, clientSecret and userGUID must be in the kfaArgs document and not empty; a missing
// scope is replaced by the default one.
TEV_API int TEV_fetchAccessToken2(TEVRef ref, const char* inData, ClientCallbackFn inCallbackFn) {
    return guarded(kFailure, [&](TEVLibImpl& impl) { return impl.fetchAccessToken2(ref, inData, inCallbackFn); });
}

// Errors in the arguments or the document are returned directly, before a worker thread is asked
// for, so the callback does not hear of them.
TEV_API int TEV_fetchIDPResponseForKey(TEVRef ref, const char* inData, ClientCallbackFn inCallbackFn) {
    return guarded(kFailure, [&](TEVLibImpl& impl) { return impl.fetchIDPResponseForKey(ref, inData, inCallbackFn); });
}

TEV_API int TEV_revokeDeviceToken(TEVRef ref, const char* inUserAccountGuid, const char* inClientID,
                                  const void* unused, ClientCallbackFn inCallbackFn) {
    return guarded(kFailure, [&](TEVLibImpl& impl) {
        return impl.revokeDeviceToken(ref, inUserAccountGuid, inClientID, unused, inCallbackFn);
    });
}

TEV_API int TEV_fetchContinueToken(TEVRef ref, const char* inBearerToken, const char* inTargetClientId,
                                   const char* inRedirectUri, const char* inScope, const char* inResponseType,
                                   const char* inLocale, ClientCallbackFn inCallbackFn) {
    return guarded(kFailure, [&](TEVLibImpl& impl) {
        return impl.fetchContinueToken(ref, inBearerToken, inTargetClientId, inRedirectUri, inScope, inResponseType,
                                       inLocale, inCallbackFn);
    });
}

// The document must give userName, userPassword, clientId, clientSecret, deviceId and scope, none
// of them empty; deviceName, state, redirectUri and locale may be left out.
TEV_API int TEV_QPLLogin(TEVRef ref, const char* inData, ClientCallbackFn inCallbackFn) {
    return guarded(kFailure, [&](TEVLibImpl& impl) { return impl.QPLLogin(ref, inData, inCallbackFn); });
}

TEV_API int TEV_logOutUserForClient(TEVRef ref, const char* inUserAccountGuid, const char* inClientID,
                                    ClientCallbackFn inCallbackFn) {
    return guarded(kFailure, [&](TEVLibImpl& impl) {
        return impl.logOutUserForClient(ref, inUserAccountGuid, inClientID, inCallbackFn);
    });
}

// Answers through outAccounts and the return value, with no callback; the lack of a default user
// does not stop the records from being built.
TEV_API int TEV_fetchAccounts(TEVRef ref, const char* inClientID, char** outAccounts) {
    return guarded(kFailure, [&](TEVLibImpl& impl) { return impl.fetchAccounts(ref, inClientID, outAccounts); });
}

TEV_API int TEV_releaseData(TEVRef ref, int32_t dataKind, char** inTEVLibData) {
    return guarded(kFailure, [&](TEVLibImpl& impl) { return impl.releaseData(ref, dataKind, inTEVLibData); });
}

// A client without a default user gets TEV_ERROR_DEFAULT_USER_FOR_CLIENTID_NOT_PRESENT, which a
// caller can tell from TEV_ERROR_IN_READ_USER_DATA, the answer when the user is known but the
// profile cannot be read.
TEV_API int TEV_fetchDefaultUserInfoForClientId(TEVRef ref, const char* inClientId, char** outUserData) {
    return guarded(kFailure,
                   [&](TEVLibImpl& impl) { return impl.fetchDefaultUserInfoForClientId(ref, inClientId, outUserData); });
}

TEV_API int TEV_fetchUserProfileData(TEVRef ref, const char* UserGuid, char** outUserData) {
    return guarded(kFailure, [&](TEVLibImpl& impl) { return impl.fetchUserProfileData(ref, UserGuid, outUserData); });
}

// Needs no TEVRef from the caller because the facade opens a session for this call and releases it
// before returning.
TEV_API int TEV_setProxyCredentials(const char* inProxyUsername, const char* inProxyPassword) {
    return guarded(kFailure,
                   [&](TEVLibImpl& impl) { return impl.setProxyCredentials(inProxyUsername, inProxyPassword); });
}

TEV_API int TEV_setProxyCredentialsInTEVLibSession(TEVRef ref, const char* inProxyUsername,
                                                   const char* inProxyPassword, bool remember) {
    return guarded(kFailure, [&](TEVLibImpl& impl) {
        return impl.setProxyCredentialsInTEVLibSession(ref, inProxyUsername, inProxyPassword, remember);
    });
}

// The facade method has In where the exported name has From.
TEV_API int TEV_getProxyCredentialsFromTEVLibSession(TEVRef ref, char** outProxyData) {
    return guarded(kFailure, [&](TEVLibImpl& impl) { return impl.getProxyCredentialsInTEVLibSession(ref, outProxyData); });
}

TEV_API int TEV_setUserAsDefaultForClientId(TEVRef ref, const char* inUserAccountGuid, const char* inClientId) {
    return guarded(kFailure, [&](TEVLibImpl& impl) {
        return impl.setUserAsDefaultForClientId(ref, inUserAccountGuid, inClientId);
    });
}

TEV_API int TEV_getDeviceID(TEVRef ref, char** outDeviceID) {
    return guarded(kFailure, [&](TEVLibImpl& impl) { return impl.getDeviceID(ref, outDeviceID); });
}

// The final true makes the facade also save the device token and call invokeVORU once the profile
// is stored.
TEV_API int TEV_storeDeviceTokenAndUserProfile(TEVRef ref, const char* inClientId, const char* inDeviceToken,
                                               const char* inDeviceID, const char* inUserProfileData) {
    return guarded(kFailure, [&](TEVLibImpl& impl) {
        return impl.storeDeviceTokenAndUserProfile(ref, inClientId, inDeviceToken, inDeviceID, inUserProfileData, true);
    });
}

// The final false ends the work after the profile has been stored and saved: saveDeviceToken and
// invokeVORU are skipped. The argument checks and error codes are those of the call above.
TEV_API int TEV_storeDeviceTokenAndUserProfileEx(TEVRef ref, const char* inClientId, const char* inDeviceToken,
                                                 const char* inDeviceID, const char* inUserProfileData) {
    return guarded(kFailure, [&](TEVLibImpl& impl) {
        return impl.storeDeviceTokenAndUserProfile(ref, inClientId, inDeviceToken, inDeviceID, inUserProfileData, false);
    });
}

TEV_API int TEV_setRetryAfterResponseHandlingData(TEVRef ref, int32_t maxRetryDurationInMillisecs,
                                                  int32_t maxRetryCount) {
    return guarded(kFailure, [&](TEVLibImpl& impl) {
        return impl.setRetryAfterResponseHandlingData(ref, maxRetryDurationInMillisecs, maxRetryCount);
    });
}

TEV_API int TEV_fetchReleaseFlag(TEVRef ref, const char* inClientID, const char* inAccessToken,
                                 ClientCallbackFn inCallbackFn) {
    return guarded(kFailure,
                   [&](TEVLibImpl& impl) { return impl.fetchReleaseFlag(ref, inClientID, inAccessToken, inCallbackFn); });
}

// Sends no request: the facade logs one line and answers success, so a failure can come only from
// an exception.
TEV_API int TEV_fetchFeatureFlags(void) {
    return guarded(kFailure, [&](TEVLibImpl& impl) { return impl.fetchFeatureFlags(); });
}

// The facade answers USER_AUTH_SUCCESS at once and keeps no record of a membership, which is why
// no reference is needed.
TEV_API int TEV_registerClientToGroup(void) {
    return guarded(kFailure, [&](TEVLibImpl& impl) { return impl.registerClientToGroup(); });
}

TEV_API int TEV_deregisterClientFromGroup(void) {
    return guarded(kFailure, [&](TEVLibImpl& impl) { return impl.deregisterClientFromGroup(); });
}

}  // extern "C"
