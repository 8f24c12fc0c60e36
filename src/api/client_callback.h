// Calling the client back on a worker thread.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "tevlib.h"

class TEVLibData;
struct RequestData;

// Calls the callback with the session's client context (none without a
// session); an exception from the callback is caught and logged. True when the
// callback ran and returned normally.
bool invokeClientCallback(const std::shared_ptr<TEVLibData>& session, ClientCallbackFn* callbackFn,
                          std::int32_t status, const std::string& text);

// The same for one request: its callback comes at most once, and the request
// remembers that it came.
bool invokeClientCallback(const std::shared_ptr<TEVLibData>& session, RequestData& request, std::int32_t status,
                          const std::string& text);
