#include "api/operation_support.h"

#include <string>

#include "api/request_data.h"
#include "api/shared_object_registry.h"
#include "api/tev_lib_data.h"
#include "logging/legacy_logger.h"
#include "platform/com.h"
#include "platform/errors.h"
#include "platform/header_value.h"

namespace asyncop {

Logger& log() { return Logger::getInstance(); }

bool absent(const char* text) { return text == nullptr || *text == '\0'; }

bool unfitForHeader(const char* text) { return text != nullptr && !platform::isHeaderText(text); }

int invalidArgument(const char* name, const char* operation) {
    log().logWarn(kComponent, "Invalid argument %s while invoking %s", name, operation);
    return TEV_ERROR_INVALID_ARGUMENTS;
}

int noSession(const char* operation) {
    log().logWarn(kComponent, "Failed to get SharedObject while invoking %s", operation);
    return TEV_ERROR_INVALID_ARGUMENTS;
}

std::shared_ptr<TEVLibData> findSession(TEVRef ref) {
    if (ref == 0) return nullptr;
    std::wstring key;
    // The registry is searched by text, so the numeric handle is first turned into its key.
    refToSharedObjectKey(ref, key);
    return SharedObjectRegistry::getInstance().find(key);
}

bool initializeCom() {
    const platform::HResult hr = platform::comInitialize();
    // S_FALSE means COM was already initialised on this thread, and RPC_E_CHANGED_MODE that it
    // runs under another concurrency model.
    return hr == platform::kS_OK || hr == platform::kS_FALSE || hr == platform::kRPC_E_CHANGED_MODE;
}

void takeSessionValues(const TEVLibData& session, RequestData& record) {
    record.endpoint = session.text(SessionText::endpoint);
    if (std::string agent = session.text(SessionText::userAgent); !agent.empty()) record.userAgent = std::move(agent);
    if (record.locale.empty()) record.locale = session.text(SessionText::locale);
}

}  // namespace asyncop
