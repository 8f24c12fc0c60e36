/*
 * Looks up a request's session by its key and converts text between UTF-8 and wide form for the
 * handlers.
 */
#include "api/request_handler_support.h"

#include "api/request_data.h"
#include "api/shared_object_registry.h"
#include "api/tev_lib_data.h"
#include "core/legacy_utilities.h"
#include "logging/legacy_logger.h"

namespace handler {

Logger& log() { return Logger::getInstance(); }

std::shared_ptr<TEVLibData> sessionOf(const RequestData& request) {
    return SharedObjectRegistry::getInstance().find(request.requestKey);
}

bool widen(const std::string& text, std::wstring& out, const std::string& warning) {
    if (utilUtf8ToWide(text, out)) return true;
    // The warning goes through "%s" so that a percent sign in it is not read as a format.
    log().logWarn(kComponent, "%s", warning.c_str());
    return false;
}

bool narrow(const std::wstring& text, std::string& out) { return utilWideToUtf8(text.c_str(), out); }

}  // namespace handler
