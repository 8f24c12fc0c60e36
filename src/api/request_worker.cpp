// One detached worker thread per asynchronous request.
#include <map>
#include <optional>
#include <string>
#include <thread>

#include "api/client_callback.h"
#include "api/guid_string.h"
#include "api/request_data.h"
#include "api/request_handler.h"
#include "api/request_worker_thread.h"
#include "api/shared_object_registry.h"
#include "api/tev_lib_data.h"
#include "api/tev_lib_impl.h"
#include "logging/legacy_logger.h"
#include "platform/com.h"
#include "platform/errors.h"
#include "platform/no_destructor.h"

namespace {

constexpr const char* kComponent = "TEVLib";

Logger& log() { return Logger::getInstance(); }

// Runs the handler of one request type; each answers its client itself.
using Handler = int (*)(RequestData& request);

// Request types and their handlers. The feature-flag, release-flag and
// log-out types are known but never created (the log-out starts a
// revocation), so they have no handler. Never destroyed: workers dispatch
// through it while the process exits.
const std::map<std::string, Handler>& handlers() {
    static const platform::NoDestructor<std::map<std::string, Handler>> table(std::map<std::string, Handler>{
        {"fetchTokenFromRefreshToken", &RequestHandler::fetchAccessTokenForRefreshToken},
        {"fetchTokenFromDeviceToken", [](RequestData& r) { return RequestHandler::fetchAccessTokenForDeviceToken(r, false); }},
        {"fetchDeviceTokenFromKey", &RequestHandler::fetchDeviceTokenForKey},
        {"revokeDeviceToken", &RequestHandler::revokeDeviceToken},
        {"fetchAccessTokenFromDeviceToken",
         [](RequestData& r) { return RequestHandler::fetchAccessTokenForDeviceToken(r, true); }},
        {"fetchContinueToken", &RequestHandler::fetchContinueToken},
        {"QPLLogin", &RequestHandler::TEVQPLLogin},
        {"logOutUserForClient", nullptr},
        {"fetchFeatureFlag", nullptr},
        {"fetchReleaseFlag", nullptr},
    });
    return table.get();
}

bool comReady(platform::HResult hr) {
    return hr == platform::kS_OK || hr == platform::kS_FALSE || hr == platform::kRPC_E_CHANGED_MODE;
}

void threadProcHandler(RequestData* record) {
    log().logDebug(L"TEVLib", L"Running new thread for TEVLib request...");
    if (!record) {
        log().logWarn(kComponent, "Context is empty while running a new thread for TEVLib request!");
        return;
    }
    log().logWarn(kComponent, "threadProcHandler RequestData tevRef %d",
                  static_cast<int>(static_cast<std::uint32_t>(record->tevRef)));
    auto session = SharedObjectRegistry::getInstance().find(record->requestKey);
    if (!session) {
        log().logWarn(kComponent, "Unable to convert TEVRef into valid TEVLibData object!");
        return;  // the request's own key keeps its session alive, so this cannot follow a start
    }
    const RequestWorkerScope worker(*session);
    if (!comReady(platform::comInitialize())) {
        log().logWarn(kComponent, "Failed in initializing COM error : %d", static_cast<int>(platform::lastError()));
        invokeClientCallback(session, *record, TEV_ERROR_FAILURE, "");
        return;
    }
    record->maxRetryDurationInMillisecs = session->maxRetryDurationInMillisecs();
    record->maxRetryCount = session->maxRetryCount();

    const auto& table = handlers();
    auto it = table.find(record->requestType);
    if (it == table.end()) {
        log().logWarn(kComponent,
                      "Unknown requestType detected in the RequestData while processing TEVLib request in a thread!");
    } else if (it->second) {
        it->second(*record);
    }
    // Whatever the handler did, a started request answers exactly once.
    if (!record->callbackDelivered) invokeClientCallback(session, *record, TEV_ERROR_FAILURE, "");
    platform::comUninitialize();
}

// Removes the request key (which may destroy the session here, waking a
// waiting release) and destroys the record.
void threadCleanupHandler(std::unique_ptr<RequestData> record) {
    if (record) SharedObjectRegistry::getInstance().remove(record->requestKey);
}

}  // namespace

int TEVLibImpl::createThread(const std::shared_ptr<TEVLibData>& session, std::unique_ptr<RequestData> record) {
    newGuidString(record->requestKey);
    SharedObjectRegistry::getInstance().addOrReplace(record->requestKey, session);
    if (!session->helper())
        log().logWarn(kComponent, "TEVIMpl::createThread TEVLib Helper instance is NULL");
    const std::wstring key = record->requestKey;
    try {
        std::thread([request = std::move(record)]() mutable {
            try {
                threadProcHandler(request.get());
            } catch (...) {
                // A started request still answers, and its key still goes.
                if (request && !request->callbackDelivered) {
                    auto session = SharedObjectRegistry::getInstance().find(request->requestKey);
                    std::optional<RequestWorkerScope> worker;
                    if (session) worker.emplace(*session);
                    invokeClientCallback(session, *request, TEV_ERROR_FAILURE, "");
                }
            }
            threadCleanupHandler(std::move(request));
        }).detach();
    } catch (const std::system_error&) {
        // The worker never ran: the record went with it, and its key goes here.
        SharedObjectRegistry::getInstance().remove(key);
        log().logWarn(kComponent, "Unable to create NativeThread in TEVLib for processing client request!");
        return TEV_ERROR_FAILURE;
    }
    return USER_AUTH_SUCCESS;
}
