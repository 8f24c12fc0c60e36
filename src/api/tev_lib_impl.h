// The stateless facade behind the exported functions. Each export builds one on
// its stack and calls one operation with its own arguments.
#pragma once

#include <cstdint>
#include <memory>

#include "tevlib.h"

class TEVLibData;
// Declared only, which is enough for the signatures here. A file that calls createThread needs the
// full type, because passing the unique_ptr by value can destroy the record at the call.
struct RequestData;

// The operations as the exports see them. A session is named by its TEVRef and never by a pointer,
// so an operation has to look it up on each call and must be ready for a ref that no longer leads
// to one.
class ITEVLibImpl {
public:
    // The four creators return the ref itself, not a status, so the return value cannot tell why a
    // creation failed. A ref of 0 never names a session: the token operations reject it before any
    // lookup.
    virtual TEVRef createRef(void* clientContext, unsigned char unused) = 0;
    virtual TEVRef createRefEx(void* clientContext, const char* inHost) = 0;
    virtual TEVRef createRefForProductVersion(void* clientContext, const char* inLEID) = 0;
    virtual TEVRef createRefExWithXMLParams(void* clientContext, const char* inXMLData) = 0;
    // Takes the ref by address, unlike the other operations, so it is able to change the caller's
    // variable.
    virtual int releaseRef(TEVRef* ref) = 0;
    // Answers in two ways. A bad argument, an unknown session or a missing device token is
    // returned at once, without the callback. When the return value is 0 the grant runs on a
    // worker and its outcome comes through inCallbackFn. inLocale may be left out, which is only
    // logged, and inServiceAccountGuid is passed on unchecked; the other arguments are required.
    virtual int fetchAccessToken(TEVRef ref, const char* inClientID, const char* inClientSecret,
                                 const char* inUserAccountGuid, const char* inServiceAccountGuid,
                                 const char* inScope, const char* inLocale, ClientCallbackFn inCallbackFn) = 0;
    // The same request with its arguments in one XML document. It unpacks them and calls
    // fetchAccessToken, so the statuses and the callback follow that method's rules once the
    // document has been read.
    virtual int fetchAccessToken2(TEVRef ref, const char* inData, ClientCallbackFn inCallbackFn) = 0;
    virtual int fetchIDPResponseForKey(TEVRef ref, const char* inData, ClientCallbackFn inCallbackFn) = 0;
    virtual int revokeDeviceToken(TEVRef ref, const char* inUserAccountGuid, const char* inClientID,
                                  const void* unused, ClientCallbackFn inCallbackFn) = 0;
    // No callback here: the status is the return value and the result comes through the out
    // pointer, so the caller has both when the call returns.
    virtual int fetchAccounts(TEVRef ref, const char* inClientID, char** outAccounts) = 0;
    virtual int releaseData(TEVRef ref, std::int32_t dataKind, char** inTEVLibData) = 0;
    virtual int fetchDefaultUserInfoForClientId(TEVRef ref, const char* inClientId, char** outUserData) = 0;
    virtual int fetchUserProfileData(TEVRef ref, const char* userGuid, char** outUserData) = 0;
    // Takes no ref, so the arguments tie these credentials to no session; the next method is the
    // one that names a session and says whether to remember them.
    virtual int setProxyCredentials(const char* inProxyUsername, const char* inProxyPassword) = 0;
    virtual int setProxyCredentialsInTEVLibSession(TEVRef ref, const char* inProxyUsername,
                                                   const char* inProxyPassword, bool remember) = 0;
    virtual int getProxyCredentialsInTEVLibSession(TEVRef ref, char** outProxyData) = 0;
    virtual int fetchContinueToken(TEVRef ref, const char* inBearerToken, const char* inTargetClientId,
                                   const char* inRedirectUri, const char* inScope, const char* inResponseType,
                                   const char* inLocale, ClientCallbackFn inCallbackFn) = 0;
    virtual int QPLLogin(TEVRef ref, const char* inData, ClientCallbackFn inCallbackFn) = 0;
    virtual int setUserAsDefaultForClientId(TEVRef ref, const char* inUserAccountGuid, const char* inClientId) = 0;
    virtual int getDeviceID(TEVRef ref, char** outDeviceID) = 0;
    virtual int logOutUserForClient(TEVRef ref, const char* inUserAccountGuid, const char* inClientID,
                                    ClientCallbackFn inCallbackFn) = 0;
    // These three take neither a ref nor a callback, so their only answer is the return value.
    virtual int registerClientToGroup() = 0;
    virtual int deregisterClientFromGroup() = 0;
    virtual int fetchFeatureFlags() = 0;

protected:
    // Protected and not virtual: nobody can delete an implementation through an interface pointer.
    // The facade lives on an export's stack, so it needs no such deletion, and a heap-owned
    // implementation would have to be deleted by its own type.
    ~ITEVLibImpl() = default;
};

// Being final, it can have a public destructor that is not virtual without a derived class being
// cut short. It holds no fields: whatever must last between calls belongs in the session or the
// request record.
class TEVLibImpl final : public ITEVLibImpl {
public:
    TEVRef createRef(void* clientContext, unsigned char unused) override;
    TEVRef createRefEx(void* clientContext, const char* inHost) override;
    TEVRef createRefForProductVersion(void* clientContext, const char* inLEID) override;
    TEVRef createRefExWithXMLParams(void* clientContext, const char* inXMLData) override;
    int releaseRef(TEVRef* ref) override;
    int fetchAccessToken(TEVRef ref, const char* inClientID, const char* inClientSecret,
                         const char* inUserAccountGuid, const char* inServiceAccountGuid, const char* inScope,
                         const char* inLocale, ClientCallbackFn inCallbackFn) override;
    int fetchAccessToken2(TEVRef ref, const char* inData, ClientCallbackFn inCallbackFn) override;
    int fetchIDPResponseForKey(TEVRef ref, const char* inData, ClientCallbackFn inCallbackFn) override;
    int revokeDeviceToken(TEVRef ref, const char* inUserAccountGuid, const char* inClientID, const void* unused,
                          ClientCallbackFn inCallbackFn) override;
    int fetchAccounts(TEVRef ref, const char* inClientID, char** outAccounts) override;
    int releaseData(TEVRef ref, std::int32_t dataKind, char** inTEVLibData) override;
    int fetchDefaultUserInfoForClientId(TEVRef ref, const char* inClientId, char** outUserData) override;
    int fetchUserProfileData(TEVRef ref, const char* userGuid, char** outUserData) override;
    int setProxyCredentials(const char* inProxyUsername, const char* inProxyPassword) override;
    int setProxyCredentialsInTEVLibSession(TEVRef ref, const char* inProxyUsername, const char* inProxyPassword,
                                           bool remember) override;
    int getProxyCredentialsInTEVLibSession(TEVRef ref, char** outProxyData) override;
    int fetchContinueToken(TEVRef ref, const char* inBearerToken, const char* inTargetClientId,
                           const char* inRedirectUri, const char* inScope, const char* inResponseType,
                           const char* inLocale, ClientCallbackFn inCallbackFn) override;
    int QPLLogin(TEVRef ref, const char* inData, ClientCallbackFn inCallbackFn) override;
    int setUserAsDefaultForClientId(TEVRef ref, const char* inUserAccountGuid, const char* inClientId) override;
    int getDeviceID(TEVRef ref, char** outDeviceID) override;
    int logOutUserForClient(TEVRef ref, const char* inUserAccountGuid, const char* inClientID,
                            ClientCallbackFn inCallbackFn) override;
    int registerClientToGroup() override;
    int deregisterClientFromGroup() override;
    int fetchFeatureFlags() override;

    // This method and the ones after it are not part of ITEVLibImpl, so they can be called only on
    // a TEVLibImpl.
    int storeDeviceTokenAndUserProfile(TEVRef ref, const char* inClientId, const char* inDeviceToken,
                                       const char* inDeviceID, const char* inUserProfileData, bool launch);
    int fetchReleaseFlag(TEVRef ref, const char* inClientID, const char* inAccessToken,
                         ClientCallbackFn inCallbackFn);
    int setRetryAfterResponseHandlingData(TEVRef ref, std::int32_t maxRetryDurationInMillisecs,
                                          std::int32_t maxRetryCount);

    // Registers the record's session under a fresh request key and starts one
    // detached worker for it: 0 when started, 1 when not. The record belongs to
    // the worker either way; once 0 is answered the callback comes exactly once.
    int createThread(const std::shared_ptr<TEVLibData>& session, std::unique_ptr<RequestData> record);
};
