/*
 * Logs a debug line, then hands both arguments to FormUrlEncode and returns its answer.
 */
#include "core/legacy_url_encoding.h"

#include "core/url_encoding.h"
#include "logging/legacy_logger.h"

bool urlEncode(const char* text, std::string& out) {
    Logger::getInstance().logDebug(L"TEVLibHelper", L"Encoding url...");
    return kesta::vor::internal::FormUrlEncode(text, out);
}
