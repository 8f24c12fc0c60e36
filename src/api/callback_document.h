// The "TEVLibData" document the key requests and the device-token grant answer with.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "net/token_response_data.h"

class TEVLibData;
struct RequestData;

// Calls the request's client back with the document made of the status, the
// server's error string and answer text and the profile in `tokens`;
// "fetchTokenFromDeviceToken" requests get the answer text unchanged. False
// when no document could be started.
bool showUVDcallClientCallbackFn(const std::shared_ptr<TEVLibData>& session, std::int32_t status,
                                 const std::string& requestType, const std::string& serverError, std::string text,
                                 TokenResponseData tokens, RequestData& request);
