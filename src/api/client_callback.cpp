/*
 * The request overload guards against a second answer and then passes the request's stored
 * callback to the general overload, which fetches the context, makes the call and reduces the
 * outcome to a bool. False therefore covers a missing callback, a callback that threw and a
 * request already answered; only the first two leave a log line.
 */
#include "api/client_callback.h"

#include <exception>

#include "api/request_data.h"
#include "api/tev_lib_data.h"
#include "logging/legacy_logger.h"

namespace {
constexpr const char* kComponent = "TEVLib";
}

bool invokeClientCallback(const std::shared_ptr<TEVLibData>& session, ClientCallbackFn* callbackFn,
                          std::int32_t status, const std::string& text) {
    Logger& log = Logger::getInstance();
    void* context = nullptr;
    if (!session) {
        // A missing session costs the callback only its context: the call is still made, with a
        // null context.
        log.logWarn(kComponent,
                    "TEVRef is empty while involking client callback function, unable to get the client context!");
    } else {
        context = session->clientContext();
    }
    if (!callbackFn || !*callbackFn) {
        log.logWarn(kComponent, "Unable to detect callbackFn while invoking client callback function!");
        return false;
    }
    log.logInfo(kComponent, "Invoking client callback function with response and status : %d", status);
    try {
        (*callbackFn)(status, text.c_str(), context);
        return true;
    } catch (const char* message) {
        log.logFatal(kComponent, "Exception happenend while invoking client callback function, error: %s",
                     message ? message : "Unknown exception");
    } catch (const std::exception& e) {
        const char* what = e.what();
        // An exception may carry an empty text, which is logged as unknown so that the line still
        // says something.
        log.logFatal(kComponent, "Exception happenend while invoking client callback function, error: %s",
                     what && *what ? what : "Unknown exception");
    } catch (...) {
        log.logFatal(kComponent, "Exception happenened while invoking client callback function!");
    }
    return false;
}

bool invokeClientCallback(const std::shared_ptr<TEVLibData>& session, RequestData& request, std::int32_t status,
                          const std::string& text) {
    if (request.callbackDelivered) return false;
    // Set before the call, so a callback that throws still counts as delivered and is not called
    // again.
    request.callbackDelivered = true;
    return invokeClientCallback(session, &request.callbackFn, status, text);
}
