/*
 * tevlib: sign-in client of the identity service.
 *
 * A program opens a session (TEVRef) with one of the TEV_createRef functions,
 * drives it with the other exports and closes it with TEV_releaseRef.
 * Asynchronous exports answer 0 when their worker thread has started; the
 * outcome then arrives through the ClientCallbackFn on that worker thread.
 * Texts are NUL-terminated UTF-8. Buffers the library hands out are given
 * back with TEV_releaseData and freed in no other way.
 */
#ifndef TEVLIB_H
#define TEVLIB_H

#include <stdint.h>
#ifndef __cplusplus
#include <stdbool.h>
#endif

#if defined(TEVLIB_BUILDING)
/* Keeps the exports visible even when the library is compiled with hidden visibility as the
   default. Programs that include this header do not define TEVLIB_BUILDING and get an empty macro. */
#define TEV_API __attribute__((visibility("default")))
#else
#define TEV_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Opaque session handle; 0 means no session. */
typedef uint64_t TEVRef;

/* Client callback: status, the answer text (valid only during the call) and
 * the client context given to the createRef export. The result is ignored. */
typedef int (*ClientCallbackFn)(int status, const char* response, void* clientContext);

/* Programs are compiled with these numbers built in, so an existing value must not change and a
   new code needs an unused one. The range 401 to 599 has to stay free, because HTTP statuses pass
   through there as themselves. For the same reason the callback takes an int: a status need not be
   one of these enumerators. */
typedef enum TEVErrorCode {
    USER_AUTH_SUCCESS = 0,
    TEV_ERROR_FAILURE = 1,
    TEV_ERROR_INVALID_ARGUMENTS = 2,
    TEV_ERROR_TIMEOUT = 21,
    TEV_ERROR_HTTPFAILURE = 22,
    TEV_ERROR_SSLFAILURE = 23,
    TEV_ERROR_AUTH_PROXY_REQUIRED = 24,
    TEV_ERROR_AUTH_PROXY_FAILED = 25,
    TEV_ERROR_IN_ACCESS_IDP = 26,
    TEV_ERROR_ANOTHER_REQUEST_IN_PROCESS = 40,
    TEV_ERROR_IN_READ_USER_DATA = 60,
    TEV_ERROR_IN_SAVE_USER_DATA = 61,
    TEV_ERROR_IN_REMOVE_USER_DATA = 62,
    TEV_ERROR_USER_DATA_NOT_PRESENT = 63,
    TEV_ERROR_IN_READ_DEVICE_TOKEN = 64,
    TEV_ERROR_IN_SAVE_DEVICE_TOKEN = 65,
    TEV_ERROR_IN_REMOVE_DEVICE_TOKEN = 66,
    TEV_ERROR_DEVICE_TOKEN_NOT_PRESENT = 67,
    TEV_ERROR_INVALID_DEVICE_TOKEN = 68,
    TEV_ERROR_CLIENTID_NOT_PRESENT = 69,
    TEV_ERROR_IN_FETCH_USER_ACCOUNTS = 70,
    TEV_ERROR_IN_SAVE_USER_FOR_CLIENTID = 71,
    TEV_ERROR_DEVICE_ID_NOT_PRESENT = 72,
    TEV_ERROR_DEFAULT_USER_FOR_CLIENTID_NOT_PRESENT = 73,
    TEV_ERROR_ACCESS_DENIED = 80,
    TEV_ERROR_INVALID_REQUEST = 81,
    TEV_ERROR_INVALID_CLIENT = 82,
    TEV_ERROR_INVALID_GRANT = 83,
    TEV_ERROR_UNAUTHORIZED_CLIENT = 84,
    TEV_ERROR_UNSUPPORTED_RESPONSE_TYPE = 85,
    TEV_ERROR_INVALID_SCOPE = 86,
    TEV_ERROR_UNSUPPORTED_GRANT_TYPE = 87,
    TEV_ERROR_IN_GET_AUTH_DATA_FROM_IDP = 100,
    TEV_ERROR_IN_GET_DEVICE_TOKEN_FROM_IDP = 101,
    TEV_ERROR_IN_GET_REFRESH_TOKEN_FROM_IDP = 102,
    TEV_ERROR_IN_GET_ACCESS_TOKEN_FROM_IDP = 103,
    TEV_ERROR_IN_GET_PROFILE_DATA_FROM_IDP = 104,
    TEV_ERROR_TOU_CHANGED = 120,
    TEV_ERROR_IN_REVOKE_DEVICE_TOKEN = 121,
    TEV_UNKNOWN_ERROR = 65535
} TEVErrorCode;

/* Sessions */
TEV_API TEVRef TEV_createRef(void* clientContext, unsigned char unused);
/* Like the other three ways to open a session, it answers 0 on failure, which has to be tested
   before the handle is used. The context is stored as a bare pointer, so what it points to must
   live until the last callback has run. */
TEV_API TEVRef TEV_createRefEx(void* clientContext, const char* inHost);
/* The examples pass a product version such as V10GM here instead of a host name. */
TEV_API TEVRef TEV_createRefForProductVersion(void* clientContext, const char* inLEID);
/* Takes a kfaArgs document; the example fills in endPoint, locale and userAgent. */
TEV_API TEVRef TEV_createRefExWithXMLParams(void* clientContext, const char* inXMLData);
/* Waits until every running request of the session has ended. Called on the
 * worker thread of one of the session's own requests (from its callback), it
 * answers TEV_ERROR_ANOTHER_REQUEST_IN_PROCESS at once and leaves the session
 * open, to be released from another thread. */
TEV_API int TEV_releaseRef(TEVRef* ref);

/* Answered through the callback */
TEV_API int TEV_fetchAccessToken(TEVRef ref, const char* inClientID, const char* inClientSecret,
                                 const char* inUserAccountGuid, const char* inServiceAccountGuid,
                                 const char* inScope, ClientCallbackFn inCallbackFn);
TEV_API int TEV_fetchAccessToken2(TEVRef ref, const char* inData, ClientCallbackFn inCallbackFn);
TEV_API int TEV_fetchIDPResponseForKey(TEVRef ref, const char* inData, ClientCallbackFn inCallbackFn);
/* Here the user comes before the client, while TEV_fetchAccessToken takes the client first. All
   are plain strings, so swapped arguments compile without a complaint. */
TEV_API int TEV_revokeDeviceToken(TEVRef ref, const char* inUserAccountGuid, const char* inClientID,
                                  const void* unused, ClientCallbackFn inCallbackFn);
/* The bearer token is an access token, which the sign-in example gets from TEV_fetchAccessToken
   first. */
TEV_API int TEV_fetchContinueToken(TEVRef ref, const char* inBearerToken, const char* inTargetClientId,
                                   const char* inRedirectUri, const char* inScope,
                                   const char* inResponseType, const char* inLocale,
                                   ClientCallbackFn inCallbackFn);
/* Takes a kfaArgs document with the user name, password and client data. Values must be
   XML-escaped, or a password with an ampersand breaks the document. In the sign-in example the
   answer is JSON with userId and device_token. */
TEV_API int TEV_QPLLogin(TEVRef ref, const char* inData, ClientCallbackFn inCallbackFn);
TEV_API int TEV_logOutUserForClient(TEVRef ref, const char* inUserAccountGuid, const char* inClientID,
                                    ClientCallbackFn inCallbackFn);

/* Answered at once */
TEV_API int TEV_fetchAccounts(TEVRef ref, const char* inClientID, char** outAccounts);
/* Takes the address of the pointer that an out parameter filled. Copy the text before this call,
   as the buffer is gone afterwards. */
TEV_API int TEV_releaseData(TEVRef ref, int32_t dataKind, char** inTEVLibData);
/* Start the out pointer at null, as the sign-in example does for its accounts, so that a call
   which sets nothing can be told from one that handed out a buffer. */
TEV_API int TEV_fetchDefaultUserInfoForClientId(TEVRef ref, const char* inClientId, char** outUserData);
TEV_API int TEV_fetchUserProfileData(TEVRef ref, const char* UserGuid, char** outUserData);
/* Has no session parameter, so it cannot be limited to one of several open sessions; the next
   export can. */
TEV_API int TEV_setProxyCredentials(const char* inProxyUsername, const char* inProxyPassword);
TEV_API int TEV_setProxyCredentialsInTEVLibSession(TEVRef ref, const char* inProxyUsername,
                                                   const char* inProxyPassword, bool remember);
/* The buffer handed out has to go back through TEV_releaseData, like that of every other out
   parameter here. */
TEV_API int TEV_getProxyCredentialsFromTEVLibSession(TEVRef ref, char** outProxyData);
TEV_API int TEV_setUserAsDefaultForClientId(TEVRef ref, const char* inUserAccountGuid, const char* inClientId);
TEV_API int TEV_getDeviceID(TEVRef ref, char** outDeviceID);
/* Four strings in a row have the same type, so the compiler does not notice a wrong order. */
TEV_API int TEV_storeDeviceTokenAndUserProfile(TEVRef ref, const char* inClientId, const char* inDeviceToken,
                                               const char* inDeviceID, const char* inUserProfileData);
TEV_API int TEV_storeDeviceTokenAndUserProfileEx(TEVRef ref, const char* inClientId, const char* inDeviceToken,
                                                 const char* inDeviceID, const char* inUserProfileData);
/* The duration is in milliseconds and the count is a plain number; both have the same type, so
   swapping them goes unnoticed. */
TEV_API int TEV_setRetryAfterResponseHandlingData(TEVRef ref, int32_t maxRetryDurationInMillisecs,
                                                  int32_t maxRetryCount);
/* Unlike the other exports of this group it takes a callback, and it has no out pointer, so a text
   answer can reach the client only through that callback. */
TEV_API int TEV_fetchReleaseFlag(TEVRef ref, const char* inClientID, const char* inAccessToken,
                                 ClientCallbackFn inCallbackFn);
/* Like the two exports below, it takes neither a session nor a callback, so the returned status is
   all a caller learns. */
TEV_API int TEV_fetchFeatureFlags(void);
TEV_API int TEV_registerClientToGroup(void);
TEV_API int TEV_deregisterClientFromGroup(void);

#ifdef __cplusplus
}
#endif

#endif /* TEVLIB_H */
