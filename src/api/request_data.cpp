/*
 * Packs a client's C strings into a record that owns its copies, so that a worker can use them
 * after the client's call has returned.
 */
#include "api/request_data.h"

namespace {
// Constructing a std::string from a null pointer is undefined, so null becomes empty here.
std::string text(const char* s) { return s ? std::string(s) : std::string(); }
}  // namespace

RequestData::RequestData(TEVRef ref, const char* inClientID, const char* inClientSecret,
                         const char* inUserAccountGuid, const char* inServiceAccountGuid, const char* inScope,
                         const char* inDeviceToken, const char* inDeviceId, ClientCallbackFn inCallbackFn)
    : tevRef(ref),
      clientID(text(inClientID)),
      clientSecret(text(inClientSecret)),
      userAccountGuid(text(inUserAccountGuid)),
      serviceAccountGuid(text(inServiceAccountGuid)),
      scope(text(inScope)),
      callbackFn(inCallbackFn),
      deviceToken(text(inDeviceToken)),
      deviceId(text(inDeviceId)) {}

// Told from the other constructor by its ten arguments instead of nine. The texts also come in
// another order, and as they share one type the compiler cannot notice a swap.
RequestData::RequestData(TEVRef ref, const char* inClientID, const char* inClientSecret, const char* inAuthKey,
                         const char* inDeviceToken, const char* inDeviceId, const char* inScope,
                         const char* inServiceAccountGuid, const void* /*unused*/, ClientCallbackFn inCallbackFn)
    : tevRef(ref),
      clientID(text(inClientID)),
      clientSecret(text(inClientSecret)),
      serviceAccountGuid(text(inServiceAccountGuid)),
      scope(text(inScope)),
      callbackFn(inCallbackFn),
      authKey(text(inAuthKey)),
      deviceToken(text(inDeviceToken)),
      deviceId(text(inDeviceId)) {}
