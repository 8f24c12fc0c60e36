// The work of each kind of asynchronous request, on its worker thread. Each
// handler answers the client once, except where a value of the request cannot
// be converted for sending; it returns the status it answered with, or
// TEV_ERROR_FAILURE when it ended without a callback.
#pragma once

struct RequestData;

namespace RequestHandler {

// The authorization-code grant of TEV_fetchIDPResponseForKey.
int fetchDeviceTokenForKey(RequestData& request);
// The refresh-token grant; an "access_denied" answer falls back to the device-token grant.
int fetchAccessTokenForRefreshToken(RequestData& request);
// The device-token grant; `fromInputDocument` when the caller's document carried the token,
// which then also becomes the stored principal.
int fetchAccessTokenForDeviceToken(RequestData& request, bool fromInputDocument);

int TEVQPLLogin(RequestData& request);
int fetchContinueToken(RequestData& request);
int revokeDeviceToken(RequestData& request);

}  // namespace RequestHandler
