// The one road of the legacy requests to the identity service: proxy
// credentials, the connection back-off gate, the connector, Retry-After
// retries of HTTP 429 within the session's limits, and the back-off
// bookkeeping afterwards.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <limits>
#include <string>

#include "api/request_data.h"
#include "core/legacy_utilities.h"
#include "logging/legacy_logger.h"
#include "net/connection_backoff.h"
#include "net/decimal_text.h"
#include "net/http_connector.h"
#include "net/http_status_mapping.h"
#include "net/tev_lib_helper.h"
#include "platform/clock.h"
#include "platform/header_value.h"
#include "platform/text.h"
#include "tevlib.h"

namespace {

constexpr const char* kComponent = "TEVLibHelper";

Logger& log() { return Logger::getInstance(); }

// Decides which bookkeeping a finished request gets: these four results are recorded against the
// server, while others, 0, 404 and 429 among them, reset its failure data.
bool countsAsConnectionFailure(int result) { return result == 2 || result == 403 || result == 503 || result == 504; }

// The answer a 429 that is not retried gets, in jsoncpp's styled form.
std::string retryAfterText(std::int64_t millis) {
    return "{\n   \"Retry-After\" : " + std::to_string(millis) + "\n}\n";
}

// The wait a 429 asks for, in milliseconds; a negative one counts as none.
std::int64_t retryAfterMillis(const HttpHeaderMap& headers) {
    const auto it = findHttpHeader(headers, L"Retry-After");
    const std::int64_t n = it == headers.end() ? 0 : parseDecimalText(std::wstring_view(it->second));
    // A missing header gives 0 and -5 becomes 0, so the sum of waits never goes down. The upper
    // bound keeps a single wait within 32 bits, which leaves the 64-bit sum in the send loop ample
    // room.
    return std::clamp<std::int64_t>(n, 0, std::numeric_limits<std::int32_t>::max());
}

}  // namespace

int TEVLibHelper::SendHTTPRequest(const RequestData& request, const std::wstring& server,
                                  const std::wstring& objectPath, const std::wstring& verb,
                                  const HttpHeaderMap& headers, const std::wstring& body, std::wstring& response) {
    if (server.empty() || verb.empty()) {
        log().logWarn(kComponent, "Invalid arguments while processing SendHTTPRequest in TEVLibHelper");
        return TEV_ERROR_FAILURE;
    }
    // Refused before the back-off bookkeeping: no connection is tried for it.
    for (const auto& [name, value] : headers) {
        if (platform::isHeaderText(name) && platform::isHeaderText(value)) continue;
        log().logWarn(kComponent, "Invalid header %s while processing SendHTTPRequest in TEVLibHelper",
                      platform::wideToUtf8Lenient(name).c_str());
        return TEV_ERROR_INVALID_ARGUMENTS;
    }
    HTTPConnector connector;
    if (setProxyCredentialsForHTTPRequest(request.tevRef, connector))
        log().logInfo(kComponent, "Authproxy credentials set successfully in SendHTTPRequest in TEVLibHelper");
    else
        log().logInfo(kComponent, "Failed in setting authproxy credentials in SendHTTPRequest in TEVLibHelper");

    if (connectionInitiated(server) == 0) {
        log().logInfo(kComponent,
                      "Connection not attempted in SendHTTPRequest in TEVLibHelper because prior connection to same "
                      "cname already initiated");
        return TEV_ERROR_TIMEOUT;
    }
    const int gate = shouldBackoff(server);
    if (gate == 0) {
        log().logInfo(kComponent, "Connection not attempted in SendHTTPRequest in TEVLibHelper because of block out");
        return TEV_ERROR_TIMEOUT;
    }
    bool probing = false;
    if (gate != 154) {
        probing = recordConnectionInitiation(server) == 0;
        if (!probing)
            log().logInfo(kComponent,
                          "Connection initiation time could not be saved in SendHTTPRequest in TEVLibHelper");
    }

    int result = 0;
    std::int64_t waited = 0;
    std::int32_t retries = 0;
    for (;;) {
        HttpHeaderMap responseHeaders;
        result = connector.SendHTTPRequest(server, objectPath, verb, headers, body, &responseHeaders, &response);
        if (result != 429) break;
        const std::int64_t n = retryAfterMillis(responseHeaders);
        // Every wait stays within the session's duration limit.
        if (request.maxRetryDurationInMillisecs > 0 && retries < request.maxRetryCount &&
            waited + n <= request.maxRetryDurationInMillisecs) {
            waited += n;
            ++retries;
            platform::sleepFor(std::chrono::milliseconds(n));
            continue;
        }
        std::wstring text;
        utilUtf8ToWide(retryAfterText(n), text);
        response = std::move(text);
        break;
    }

    if (probing && clearConnectionInitiation(server) != 0)
        log().logWarn(kComponent, "Connection initiation time could not be cleared in SendHTTPRequest in TEVLibHelper");
    if (countsAsConnectionFailure(result)) {
        if (recordConnFailureForBackoff(server, result) != 0)
            log().logWarn(kComponent,
                          "Failed in updating connection failure for backOff in SendHTTPRequest in TEVLibHelper");
    } else if (resetConnFailureForBackoff(server) != 0) {
        log().logWarn(kComponent,
                      "Failed in resetting connection failure data for backOff in SendHTTPRequest in TEVLibHelper");
    }
    if (result != 0)
        log().logWarn(kComponent,
                      "Unable to get success response from HTTPConnector while processing in SendHTTPRequest, HTTP "
                      "status: %d",
                      result);
    else
        log().logInfo(kComponent, " HTTPConnector response successful in SendHTTPRequest in TEVLibHelper");

    const int status = mapHttpStatusToErrorCode(result);
    if (!setProxyCredentialsInLocalStoreIfRequired(request.tevRef, result))
        log().logInfo(kComponent,
                      "Failed to set proxy credentials in local store in SendHTTPRequest in SendHTTPRequest");
    return status;
}
