// The record of one asynchronous request: everything its worker thread needs,
// packed by the export that started it.
#pragma once

#include <cstdint>
#include <string>

#include "tevlib.h"

struct RequestData {
    RequestData() = default;
    // A token request; null texts leave their fields empty.
    RequestData(TEVRef tevRef, const char* clientID, const char* clientSecret, const char* userAccountGuid,
                const char* serviceAccountGuid, const char* scope, const char* deviceToken, const char* deviceId,
                ClientCallbackFn callbackFn);
    // A key request.
    RequestData(TEVRef tevRef, const char* clientID, const char* clientSecret, const char* authKey,
                const char* deviceToken, const char* deviceId, const char* scope, const char* serviceAccountGuid,
                const void* unused, ClientCallbackFn callbackFn);

    TEVRef tevRef = 0;
    std::string clientID;
    std::string clientSecret;
    std::string userAccountGuid;
    std::string serviceAccountGuid;
    std::string scope;
    ClientCallbackFn callbackFn = nullptr;
    std::string authKey;
    std::string endpoint;
    std::string refreshToken;
    std::string deviceToken;
    std::string bearerToken;
    std::string requestType;
    std::string deviceId;
    std::string spare1;
    std::string spare2;
    std::string state;
    std::string redirectUri;
    std::string responseType;
    std::string locale;
    std::string deviceName;
    std::string userName;
    std::string userPassword;
    std::string userAgent;
    std::wstring requestKey;
    std::string releaseFlag;
    std::int32_t maxRetryDurationInMillisecs = 0;
    std::int32_t maxRetryCount = 0;

    // Set once the client's callback has run for this request.
    bool callbackDelivered = false;
};
