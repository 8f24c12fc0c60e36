// Password login, the continue token and the revocation.
#include <string>

#include "api/client_callback.h"
#include "api/request_data.h"
#include "api/request_handler.h"
#include "api/request_handler_support.h"
#include "api/tev_lib_data.h"
#include "core/legacy_utilities.h"
#include "logging/legacy_logger.h"
#include "net/http_header_map.h"
#include "net/tev_lib_helper.h"
#include "net/token_response_data.h"
#include "tevlib.h"

using namespace handler;

namespace {

// Joins "&name=value" when the value is not empty.
void appendIfPresent(std::wstring& body, const wchar_t* name, const std::wstring& value) {
    // The leading "&" means that body must already contain its first parameter. For example, the
    // name "state" with the value "x1" adds "&state=x1".
    if (!value.empty()) body += std::wstring(L"&") + name + L"=" + value;
}

}  // namespace

// Logs in with user name and password in one blocking POST, stores what the server grants, and
// reports through the client callback. Once the request has been sent, each way out goes through
// answerWith, so the callback and the return value carry the same code.
int RequestHandler::TEVQPLLogin(RequestData& request) {
    auto session = sessionOf(request);
    const std::string failed = "Failed in multibyte to wide string conversion of ";
    const std::string while_ = ", while performing TEVQPLLogin";
    TEVLibHelper helper;
    // The login form-encodes what it sends, but not the locale.
    auto encoded = [&](const std::string& value, std::wstring& out, const char* name) {
        std::string text;
        helper.urlEncode(value.c_str(), text);
        return widen(text, out, failed + name + while_);
    };
    std::wstring server, user, password, clientId, secret, deviceId, deviceName, scope, state, redirectUri, locale,
        userAgent;
    // The chain stops at the first value that cannot be converted, and nothing is sent in that
    // case.
    if (!widen(request.endpoint, server, failed + "serverUrl" + while_) ||
        !encoded(request.userName, user, "username") || !encoded(request.userPassword, password, "password") ||
        !encoded(request.clientID, clientId, "clientId") || !encoded(request.clientSecret, secret, "clientSecret") ||
        !encoded(request.deviceId, deviceId, "deviceId") || !encoded(request.deviceName, deviceName, "deviceName") ||
        !encoded(request.scope, scope, "scope") || !encoded(request.state, state, "state") ||
        !encoded(request.redirectUri, redirectUri, "redirectUri") ||
        !widen(request.locale, locale, failed + "locale" + while_))
        return TEV_ERROR_FAILURE;
    // The user agent is optional: if it cannot be converted, the login goes on with an empty one.
    if (!widen(request.userAgent, userAgent, failed + "userAgent" + while_)) userAgent.clear();

    // These parameters are sent even when their values are empty; the ones appended below are left
    // out when empty.
    std::wstring body = L"username=" + user + L"&password=" + password + L"&client_id=" + clientId +
                        L"&client_secret=" + secret + L"&device_id=" + deviceId + L"&scope=" + scope;
    appendIfPresent(body, L"state", state);
    appendIfPresent(body, L"redirect_uri", redirectUri);
    appendIfPresent(body, L"locale", locale);
    appendIfPresent(body, L"device_name", deviceName);
    HttpHeaderMap headers;
    headers.emplace(L"Content-Type", L"application/x-www-form-urlencoded");
    addClientHeaders(headers, userAgent, clientId);
    std::wstring wideAnswer;
    const int status = helper.SendHTTPRequest(request, server, L"/tev/login/v1/device", L"POST", headers, body,
                                              wideAnswer);

    std::string answer;
    // answer is captured by reference, so the callback gets whatever it holds at the moment of the
    // call. That is why the lambda can be defined before answer is filled.
    auto answerWith = [&](int code) {
        invokeClientCallback(session, request, code, answer);
        return code;
    };
    // The answer is converted before the status is looked at, so that the text the server sent
    // along with an error can reach the client too.
    if (!narrow(wideAnswer, answer)) {
        log().logWarn(kComponent, "Failed in wide string to string conversion while processing TEVQPLLogin");
        // Cleared so that the callback gets an empty text and not the remains of a failed
        // conversion.
        answer.clear();
        return answerWith(TEV_ERROR_FAILURE);
    }
    if (status != USER_AUTH_SUCCESS) {
        log().logWarn(kComponent,
                      "Unable to get success response from HTTPConnector while processing TEVQPLLogin, TEV status: %d",
                      status);
        return answerWith(status);
    }
    // A success status alone is not enough: without a body there is no token to read, so this
    // counts as a failure.
    if (answer.empty()) {
        log().logWarn(kComponent, "Empty responseMsg received in TEVQPLLogin!");
        return answerWith(TEV_ERROR_FAILURE);
    }
    TokenResponseData record;
    std::string serverError;
    // The code from the parser becomes the result as it is, and the client also gets the raw
    // answer it was derived from.
    const int parsed = helper.parseJsonString(answer, record, serverError);
    if (parsed != USER_AUTH_SUCCESS) {
        log().logWarn(kServerComponent, "Error :%s while making TEVQPLLogin call ", serverError.c_str());
        return answerWith(parsed);
    }
    std::string profile;
    int result = USER_AUTH_SUCCESS;
    // The later steps depend on this one: if the profile cannot be stored, neither the device
    // token nor the profile info is saved. The client then gets TEV_ERROR_IN_SAVE_USER_DATA
    // together with the server's answer, since the login itself went through.
    if (helper.storeUserProfileDetails(request.clientID, record, profile) != 0) {
        log().logInfo(kServerComponent, "Failed to save user profile data in TEVQPLLogin call");
        result = TEV_ERROR_IN_SAVE_USER_DATA;
    } else {
        // The store is given request.deviceId as the caller passed it, not the form-encoded
        // deviceId that went into the body.
        helper.saveDeviceToken(request.deviceId, record.device_token);
        helper.saveProfileInfo(request.deviceId, profile);
        std::wstring token, wideProfile;
        utilUtf8ToWide(record.device_token, token);
        utilUtf8ToWide(profile, wideProfile);
        helper.invokeVORU(L"updateidentity", token, deviceId, wideProfile);
    }
    log().logInfo(kServerComponent, "Invoking client callback from TEVQPLLogincall status:%d", result);
    return answerWith(result);
}

// Exchanges the bearer token for a continue token. Nothing is written to the session or the local
// store here; the client receives the token inside the raw answer passed to its callback.
int RequestHandler::fetchContinueToken(RequestData& request) {
    auto session = sessionOf(request);
    // A missing session is only logged. The request is sent by the local helper created further
    // down, and the session is needed just for the callback.
    if (!session || !session->helper())
        log().logWarn(kComponent, "RequestHandler::fetchContinueToken TEVLib Helper instance is NULL");
    const std::string failed = "Failed in multibyte to wide string conversion of ";
    const std::string while_ = ", while performing fetchContinueToken";
    std::wstring clientId, bearer, redirectUri, server, scope, responseType, locale, userAgent;
    if (!widen(request.clientID, clientId, failed + "clientId" + while_) ||
        !widen(request.bearerToken, bearer, failed + "accessToken" + while_) ||
        !widen(request.redirectUri, redirectUri, failed + "redirectUri" + while_) ||
        !widen(request.endpoint, server, failed + "tevEndPoint" + while_) ||
        !widen(request.scope, scope, failed + "scope" + while_) ||
        !widen(request.responseType, responseType, failed + "responseType" + while_) ||
        !widen(request.locale, locale, failed + "locale" + while_))
        return TEV_ERROR_FAILURE;
    // As in the login, an unusable user agent does not stop the request.
    if (!widen(request.userAgent, userAgent, failed + "userAgent" + while_)) userAgent.clear();

    // The same client id fills both roles, the client that asks and the client the token is meant
    // for.
    std::wstring body = L"bearer_token=" + bearer + L"&target_client_id=" + clientId + L"&client_id=" + clientId;
    appendIfPresent(body, L"target_redirect_uri", redirectUri);
    appendIfPresent(body, L"target_scope", scope);
    appendIfPresent(body, L"target_response_type", responseType);
    appendIfPresent(body, L"locale", locale);
    HttpHeaderMap headers;
    headers.emplace(L"Content-Type", L"application/x-www-form-urlencoded");
    addClientHeaders(headers, userAgent, clientId);
    TEVLibHelper helper;
    std::wstring wideAnswer;
    const int status =
        helper.SendHTTPRequest(request, server, L"/tev/jumptoken/v1", L"POST", headers, body, wideAnswer);

    std::string answer;
    // Follows the login's order of checks: conversion, status, empty body, then the JSON, each
    // reporting its own code. A later check may rely on the earlier ones, so the parser gets only
    // a non-empty answer to a successful request.
    auto answerWith = [&](int code) {
        invokeClientCallback(session, request, code, answer);
        return code;
    };
    if (!narrow(wideAnswer, answer)) {
        log().logWarn(kComponent, "Failed in wide string to string conversion while processing fetchContinueToken");
        answer.clear();
        return answerWith(TEV_ERROR_FAILURE);
    }
    if (status != USER_AUTH_SUCCESS) {
        log().logWarn(kComponent,
                      "Unable to get success response from HTTPConnector while processing fetchContinueToken, TEV "
                      "status: %d",
                      status);
        return answerWith(status);
    }
    if (answer.empty()) {
        log().logWarn(kComponent, "Unable to get responseMsg in response received in fetchContinueToken!");
        return answerWith(TEV_ERROR_FAILURE);
    }
    TokenResponseData record;
    std::string serverError;
    // The record is parsed only to find out whether the answer is valid or reports an error; its
    // fields are not read afterwards.
    const int parsed = helper.parseJsonString(answer, record, serverError);
    if (parsed != USER_AUTH_SUCCESS) {
        log().logWarn(kServerComponent, "Error :%s received from server in fetchContinueToken", serverError.c_str());
        return answerWith(parsed);
    }
    log().logWarn(kServerComponent, "Successfully retreived Continue token");
    return answerWith(USER_AUTH_SUCCESS);
}

// Signs the device out on the server and then locally. The two halves are independent: a refusal
// by the server is logged, and the local half still runs.
int RequestHandler::revokeDeviceToken(RequestData& request) {
    auto session = sessionOf(request);
    TEVLibHelper helper;
    // Nothing was granted in this session: there is nothing to revoke on the server.
    if (!session || session->text(SessionText::deviceToken).empty()) {
        // The session's own token decides whether the server is asked at all, while the request's
        // token names the local data to remove. A null session takes this path too, so the code
        // below can rely on having one.
        helper.removeUserDataFromLocalStore(request.userAccountGuid, request.deviceToken);
        invokeClientCallback(session, request, USER_AUTH_SUCCESS, "");
        return USER_AUTH_SUCCESS;
    }
    const std::string failed = "Failed in wide to multibyte conversion of ";
    const std::string while_ = ", while performing revokeDeviceToken";
    std::wstring server, token, userAgent, clientId;
    // The server and the token are indispensable, so a failure here ends the call and the client
    // is told with an empty answer. The user agent and the client id below may be missing.
    if (!widen(request.endpoint, server, failed + "serverURL" + while_) ||
        !widen(request.deviceToken, token, failed + "deviceToken" + while_)) {
        invokeClientCallback(session, request, TEV_ERROR_FAILURE, "");
        return TEV_ERROR_FAILURE;
    }
    if (!widen(request.userAgent, userAgent, failed + "userAgent" + while_)) userAgent.clear();
    if (!widen(request.clientID, clientId, failed + "clientID" + while_)) clientId.clear();

    // The parameters travel in the query; the body stays empty.
    std::wstring path = L"/tev/invalidate_token/v1?token_type=device_token&token=" + token;
    if (!clientId.empty()) path += L"&client_id=" + clientId;
    path += L"&cascading=all";
    HttpHeaderMap headers;
    addClientHeaders(headers, userAgent, clientId);
    std::wstring wideAnswer;
    const int status = helper.SendHTTPRequest(request, server, path, L"POST", headers, L"", wideAnswer);
    std::string answer;
    // Unlike in the other two handlers, an unreadable answer does not end the call: it is emptied
    // and the local sign-out goes ahead.
    if (!narrow(wideAnswer, answer)) {
        log().logWarn(kComponent, "Failed in wide string to string conversion while processing revokeDeviceToken");
        answer.clear();
    }
    if (status != USER_AUTH_SUCCESS) log().logWarn(kComponent, "Unable to revoke device token, TEV_Status=%d", status);

    // The local sign-out happens whatever the server said.
    if (!helper.updateTEVRef(session, request))
        log().logWarn(kComponent, "Unable to update TEVLib session with the response received for revokeDeviceToken");
    // This code, not the server's status, is what the client and the caller get. If the server
    // refuses but the local data is removed, the result is USER_AUTH_SUCCESS and the refusal shows
    // only in the log.
    const int removed = helper.removeUserDataFromLocalStore(request.userAccountGuid, request.deviceToken);
    if (removed != USER_AUTH_SUCCESS)
        log().logWarn(kComponent, "Unable to remove device token from the local store, TEVLib error : %d", removed);
    invokeClientCallback(session, request, removed, answer);
    return removed;
}
