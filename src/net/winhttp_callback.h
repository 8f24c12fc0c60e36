// The state one legacy send shares with its status callback, and the callback.
#pragma once

#include <cstdint>
#include <vector>

#include "net/winhttp_request.h"

namespace platform {
class Event;
}

struct RequestContext {
    // The received bytes, always followed by one zero byte; its size is the capacity.
    std::vector<char> buffer;
    std::uint32_t capacity = 0;
    std::uint32_t length = 0;
    std::uint32_t done = 0;  // 1 once the body was read to its end
    platform::Event* completionEvent = nullptr;
    std::uint32_t httpStatus = 0xFFFFFFFF;
    bool proxyCredentialsTried = false;
    std::uint32_t result = 0;  // the connector result recorded by the callback
};

// The body buffer grows in whole 8,192-byte steps.
inline constexpr std::uint32_t kBodyBufferStep = 8192;

void WinHttpStatusCallback(WinHttpRequest* request, RequestContext* context, std::uint32_t status,
                           const void* information, std::uint32_t length);
