#include "net/winhttp_callback.h"

#include <cstdint>
#include <new>

#include "logging/legacy_logger.h"
#include "platform/event.h"

namespace {

constexpr const char* kComponent = "HTTPConnector";

Logger& log() { return Logger::getInstance(); }

// Makes room for `incoming` more bytes and the terminating zero; false when the
// buffer could not grow (it is kept as it was).
bool makeRoom(RequestContext& c, std::uint32_t incoming) {
    // Summed in 64 bits, so a length near the 32-bit limit cannot wrap and pass the capacity test.
    const std::uint64_t needed = std::uint64_t{c.length} + 1 + incoming;
    if (needed > c.capacity) {
        // Adds the fewest whole steps that cover the shortfall. From capacity 0, 8191 incoming
        // bytes need 8192 and give 8192; 8192 incoming bytes need 8193 and give 16384.
        const std::uint64_t grown =
            std::uint64_t{c.capacity} + kBodyBufferStep + (needed - c.capacity - 1) / kBodyBufferStep * kBodyBufferStep;
        if (grown <= UINT32_MAX) {
            try {
                c.buffer.resize(static_cast<std::size_t>(grown));
                c.capacity = static_cast<std::uint32_t>(grown);
            } catch (const std::bad_alloc&) {
            }
        }
    }
    return c.capacity >= needed;
}

void terminate(RequestContext& c) {
    // An answer without a body never grows the buffer, so there may be no byte to write the zero
    // to.
    if (!c.buffer.empty() && c.length < c.buffer.size()) c.buffer[c.length] = '\0';
}

}  // namespace

void WinHttpStatusCallback(WinHttpRequest* request, RequestContext* context, std::uint32_t status,
                           const void* information, std::uint32_t length) {
    if (!context) {
        log().logFatal(kComponent, "FATAL ERROR: WinHttpStatusCallback Called with NULL context...");
        return;
    }
    RequestContext& c = *context;
    switch (status) {
    case kStatusSendRequestComplete:
        log().logInfo(kComponent, "Received WINHTTP_CALLBACK_STATUS_SENDREQUEST_COMPLETE");
        request->receiveResponse();
        break;
    case kStatusHeadersAvailable: {
        log().logInfo(kComponent, "WINHTTP_CALLBACK_STATUS_HEADERS_AVAILABLE...");
        std::uint32_t code = 0;
        if (request->queryStatusCode(code)) {
            c.httpStatus = code;
            if (code == 407) {
                log().logInfo(kComponent, "HTTP Request Status code:407. The proxy requires authentication.");
                c.result = c.proxyCredentialsTried ? 191 : 190;
            } else {
                log().logInfo(kComponent, "HTTP Request Status code %d.", static_cast<int>(code));
                c.result = code >= 401 && code <= 599 ? code : 0;
            }
        }
        // The body of an error answer is read too.
        request->queryDataAvailable();
        break;
    }
    case kStatusDataAvailable: {
        const std::uint32_t size = information ? *static_cast<const std::uint32_t*>(information) : 0;
        log().logInfo(kComponent, "Received WINHTTP_CALLBACK_STATUS_DATA_AVAILABLE with dwSize: %d",
                      static_cast<int>(size));
        if (size > 0 && !makeRoom(c, size)) return;
        request->readData(size > 0 ? c.buffer.data() + c.length : nullptr, size);
        break;
    }
    case kStatusReadComplete:
        log().logInfo(kComponent, "Received WINHTTP_CALLBACK_STATUS_READ_COMPLETE with dwSize: %d",
                      static_cast<int>(length));
        if (length > 0) {
            c.length += length;
            terminate(c);
            request->queryDataAvailable();
        } else {
            terminate(c);
            c.done = 1;
            request->setStatusCallback(nullptr, 0);
            if (c.completionEvent) c.completionEvent->set();
        }
        break;
    case kStatusRequestError: {
        log().logInfo(kComponent, "WINHTTP_CALLBACK_STATUS_REQUEST_ERROR...");
        request->setStatusCallback(nullptr, 0);
        const auto* result = static_cast<const AsyncResult*>(information);
        const std::uint32_t error = result ? result->error : 0;
        log().logInfo(kComponent, "WINHTTP_CALLBACK_STATUS_REQUEST_ERROR failure with code: %d",
                      static_cast<int>(error));
        // The transport's own words name the host, the certificate's fault or the CA file.
        if (result && result->text)
            log().logInfo(kComponent, "Request error %d: %s", static_cast<int>(error), result->text);
        if (c.result == 0) {
            switch (error) {
            case platform::kHttpErrorInvalidUrl:
                c.result = 177;
                break;
            case platform::kHttpErrorNameNotResolved:
                c.result = 178;
                break;
            case platform::kHttpErrorSecureFailure:
                c.result = 179;
                break;
            default:
                c.result = 68;
            }
        }
        if (c.completionEvent) c.completionEvent->set();
        break;
    }
    case kStatusSecureFailure: {
        const std::uint32_t flags = information ? *static_cast<const std::uint32_t*>(information) : 0;
        log().logInfo(kComponent, "windows secure failure: %ld", static_cast<long>(flags));
        c.result = 70;
        break;
    }
    default:
        break;
    }
}
