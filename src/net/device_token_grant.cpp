// The legacy device-token grant, sent for the request's values to its endpoint.
#include <string>

#include "api/request_data.h"
#include "core/legacy_utilities.h"
#include "logging/legacy_logger.h"
#include "net/http_header_map.h"
#include "net/tev_lib_helper.h"
#include "tevlib.h"

namespace {

constexpr const char* kComponent = "TEVLibHelper";

Logger& log() { return Logger::getInstance(); }

// Only the field's name goes into the log on a failure, so a secret or token that cannot be
// converted does not appear there. After false the content of out is not to be relied on, which is
// why the caller clears its optional values.
bool widen(const std::string& value, std::wstring& out, const char* name) {
    if (utilUtf8ToWide(value, out)) return true;
    log().logWarn(kComponent,
                  "Failed in wide to multibyte conversion of %s, while performing fetchAccessTokenForDeviceToken", name);
    return false;
}

}  // namespace

// Nothing is sent until the required values have been converted; the first one that fails ends the
// call and leaves answer as the caller passed it.
int TEVLibHelper::fetchAccessTokenForDeviceToken(RequestData& request, std::string& answer) {
    std::wstring clientId, secret, deviceToken, deviceId, server, state, scope, locale, userAgent;
    if (!widen(request.clientID, clientId, "clientID") || !widen(request.clientSecret, secret, "client secret") ||
        !widen(request.deviceToken, deviceToken, "deviceToken") || !widen(request.deviceId, deviceId, "deviceId") ||
        !widen(request.endpoint, server, "serverURL") || !widen(request.state, state, "state") ||
        !widen(request.scope, scope, "scope"))
        return TEV_ERROR_FAILURE;
    // Locale and user agent are optional: a value that cannot be sent is left out.
    if (!widen(request.locale, locale, "locale")) locale.clear();
    if (!widen(request.userAgent, userAgent, "userAgent")) userAgent.clear();

    // Values are joined as given, as the service reads this grant.
    std::wstring body = L"grant_type=device&device_id=" + deviceId + L"&device_token=" + deviceToken +
                        L"&client_id=" + clientId + L"&client_secret=" + secret + L"&scope=" + scope;
    // State and locale are left out when empty, whereas scope is joined above in any case, so an
    // empty scope still sends "&scope=".
    if (!state.empty()) body += L"&state=" + state;
    if (!locale.empty()) body += L"&locale=" + locale;
    HttpHeaderMap headers;
    headers.emplace(L"Content-Type", L"application/x-www-form-urlencoded");
    addClientHeaders(headers, userAgent, clientId);

    std::wstring response;
    const int status = SendHTTPRequest(request, server, L"/tev/token/v1", L"POST", headers, body, response);
    // The response is converted before the status is looked at, so the text of a refused request
    // reaches the caller together with its status.
    answer.clear();
    if (!utilWideToUtf8(response.c_str(), answer)) {
        log().logWarn(kComponent,
                      "Failed in wide string to string conversion of HTTP response while processing "
                      "fetchAccessTokenForDeviceToken");
        // An emptied answer turns a successful status into TEV_ERROR_FAILURE below; another status
        // is returned as it is.
        answer.clear();
    }
    if (status != USER_AUTH_SUCCESS) {
        log().logInfo(kComponent, "Failed in HTTPRequest in fetchAccessTokenForDeviceToken");
        return status;
    }
    if (answer.empty()) {
        log().logWarn(kComponent,
                      "Unable to get responseMsg in response received during processing of fetchAccessTokenForDeviceToken");
        return TEV_ERROR_FAILURE;
    }
    return USER_AUTH_SUCCESS;
}
