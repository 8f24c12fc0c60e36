// The three token grants: authorization code, refresh token and device token.
#include <string>

#include "api/callback_document.h"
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

// Both POSTs built in this file go to this path; the grant_type in the body tells the server which
// grant is meant.
constexpr wchar_t kTokenPath[] = L"/tev/token/v1";
constexpr wchar_t kRedirectUri[] = L"qel-app1://path";

// The test for the refresh and device token grants. The authorization code grant checks its fields
// one by one instead, since it reports a different code for each and does not require an access
// token.
bool hasTokens(const TokenResponseData& r) {
    return !r.access_token.empty() && !r.refresh_token.empty() && !r.userId.empty();
}

// The grant's answer becomes the session's last grant.
void takeGrant(const std::shared_ptr<TEVLibData>& session, RequestData& request, const TokenResponseData& record,
               const char* warning) {
    // updateTEVRef is given the request and not the parsed answer, so the new refresh token and
    // user id must be copied in first. A failed update is only logged: the client still gets its
    // tokens, and the grant counts as a success.
    request.refreshToken = record.refresh_token;
    request.userAccountGuid = record.userId;
    if (!TEVLibHelper().updateTEVRef(session, request)) log().logWarn(kComponent, "%s", warning);
}

}  // namespace

// Trades the one-time key for tokens: widen the values, POST them, then check transport status,
// body, JSON and required fields in that order. From the POST on, each ending calls the client
// once and returns the code it passed there.
int RequestHandler::fetchDeviceTokenForKey(RequestData& request) {
    auto session = sessionOf(request);
    const std::string failed = "Failed in wide to multibyte conversion of ";
    const std::string while_ = ", while performing fetchDeviceTokenForKey";
    std::wstring key, clientId, secret, scope, server, userAgent;
    if (!widen(request.authKey, key, failed + "key" + while_) ||
        !widen(request.clientID, clientId, failed + "clientID" + while_) ||
        !widen(request.clientSecret, secret, failed + "client secret" + while_) ||
        !widen(request.scope, scope, failed + "scope" + while_) ||
        !widen(request.endpoint, server, failed + "serverURL" + while_))
        return TEV_ERROR_FAILURE;
    // The one value this grant can do without: a failed conversion goes on with an empty user
    // agent, where the refresh grant gives up.
    if (!widen(request.userAgent, userAgent, failed + "userAgent" + while_)) userAgent.clear();

    const std::wstring body =
        L"client_id=" + clientId + L"&code=" + key + L"&client_secret=" + secret + L"&grant_type=authorization_code";
    HttpHeaderMap headers;
    headers.emplace(L"Content-Type", L"application/x-www-form-urlencoded");
    // Scope and redirect URI travel in this cookie and not in the body, so a change to either must
    // be made here.
    headers.emplace(L"Cookie", L"response_type=code;scope=" + scope + L";client_id=" + clientId +
                                   L";domain_id=KestaID;redirect_uri=" + kRedirectUri + L";");
    addClientHeaders(headers, userAgent, clientId);
    std::wstring wideAnswer;
    const int status = TEVLibHelper().SendHTTPRequest(request, server, kTokenPath, L"POST", headers, body, wideAnswer);

    const std::string& type = request.requestType;
    std::string answer;
    // Converted before the status is looked at, so the body of a failed request can still be
    // handed to the client with its status.
    if (!narrow(wideAnswer, answer)) {
        log().logWarn(kComponent, "Failed in wide string to string conversion while processing fetchDeviceTokenForKey");
        showUVDcallClientCallbackFn(session, TEV_ERROR_FAILURE, type, "", "", {}, request);
        return TEV_ERROR_FAILURE;
    }
    if (status != USER_AUTH_SUCCESS) {
        log().logWarn(kComponent,
                      "Unable to get success response from HTTPConnector while processing fetchDeviceTokenForKey, "
                      "TEV status: %d",
                      status);
        showUVDcallClientCallbackFn(session, status, type, "", answer, {}, request);
        return status;
    }
    // A success status without a body is a failure, as the tokens can only come from the body.
    if (answer.empty()) {
        log().logWarn(kComponent, "Unable to get responseMsg in response received in fetchDeviceTokenForKey!");
        showUVDcallClientCallbackFn(session, TEV_ERROR_FAILURE, type, "", answer, {}, request);
        return TEV_ERROR_FAILURE;
    }
    TokenResponseData record;
    std::string serverError;
    const int parsed = TEVLibHelper().parseJsonString(answer, record, serverError);
    // The transport can succeed while the JSON carries an error. The code from the parser is then
    // the result, and the server's own error text goes into the callback document.
    if (parsed != USER_AUTH_SUCCESS) {
        log().logWarn(kServerComponent, "Error:%s in server response in fetchDeviceTokenForKey", serverError.c_str());
        showUVDcallClientCallbackFn(session, parsed, type, serverError, answer, record, request);
        return parsed;
    }
    // Tested before the refresh token, so an answer that lacks both is reported with the code for
    // the missing user id.
    if (record.userId.empty()) {
        log().logWarn(kComponent, "Unable to extract required user id from response received in fetchDeviceTokenForKey");
        showUVDcallClientCallbackFn(session, TEV_ERROR_IN_GET_AUTH_DATA_FROM_IDP, type, "", answer, record, request);
        return TEV_ERROR_IN_GET_AUTH_DATA_FROM_IDP;
    }
    // The answer's refresh token is what the message and the error code here call the device
    // token.
    if (record.refresh_token.empty()) {
        log().logWarn(kComponent,
                      "Unable to extract required device token from response received in fetchDeviceTokenForKey");
        showUVDcallClientCallbackFn(session, TEV_ERROR_IN_GET_DEVICE_TOKEN_FROM_IDP, type, "", answer, record,
                                    request);
        return TEV_ERROR_IN_GET_DEVICE_TOKEN_FROM_IDP;
    }
    // Nothing is stored: the profile reaches the caller in the callback document only.
    record.device_token = request.deviceToken;
    // The session is updated before the callback, so a token request made from inside the callback
    // already meets this grant.
    takeGrant(session, request, record,
              "Unable to update TEVLib session with the response received in fetchDeviceTokenForKey");
    showUVDcallClientCallbackFn(session, USER_AUTH_SUCCESS, type, "", answer, record, request);
    return USER_AUTH_SUCCESS;
}

// Trades the session's refresh token for new tokens, stores the profile and updates the session.
// The client gets the server's answer as it came, through invokeClientCallback, not the document
// the other two grants build. If the token is denied, the device token grant takes over and makes
// the callback itself, so the client is still called once.
int RequestHandler::fetchAccessTokenForRefreshToken(RequestData& request) {
    auto session = sessionOf(request);
    const std::string failed = "Failed in wide to multibyte conversion of ";
    const std::string while_ = ", while performing fetchAccessTokenForRefreshToken";
    std::wstring clientId, secret, refreshToken, server, scope, locale, userAgent;
    if (!widen(request.clientID, clientId, failed + "clientID" + while_) ||
        !widen(request.clientSecret, secret, failed + "clientSecret" + while_) ||
        !widen(request.refreshToken, refreshToken, failed + "refreshToken" + while_) ||
        !widen(request.endpoint, server, failed + "tevEndPoint" + while_) ||
        !widen(request.scope, scope, failed + "scope" + while_) ||
        !widen(request.locale, locale, failed + "locale" + while_) ||
        !widen(request.userAgent, userAgent, failed + "userAgent" + while_))
        return TEV_ERROR_FAILURE;

    std::wstring body = std::wstring(L"grant_type=refresh_token&redirect_uri=") + kRedirectUri + L"&client_id=" +
                        clientId + L"&client_secret=" + secret + L"&refresh_token=" + refreshToken + L"&scope=" +
                        scope;
    // An empty locale leaves the parameter out altogether; "en_US" adds "&locale=en_US".
    if (!locale.empty()) body += L"&locale=" + locale;
    HttpHeaderMap headers;
    headers.emplace(L"Content-Type", L"application/x-www-form-urlencoded");
    addClientHeaders(headers, userAgent, clientId);
    std::wstring wideAnswer;
    const int status = TEVLibHelper().SendHTTPRequest(request, server, kTokenPath, L"POST", headers, body, wideAnswer);

    std::string answer;
    // Each ending of this grant goes through here, except the fallback. The answer is captured by
    // reference, so the client gets its text as it stands at the moment of the call.
    auto answerWith = [&](int code) {
        invokeClientCallback(session, request, code, answer);
        return code;
    };
    if (!narrow(wideAnswer, answer)) {
        log().logWarn(kComponent,
                      "Failed in wide string to string conversion while processing fetchAccessTokenForRefreshToken");
        // Drops whatever a failed conversion left behind, so the client gets an empty answer and
        // not part of one.
        answer.clear();
        return answerWith(TEV_ERROR_FAILURE);
    }
    // A failed status ends the grant here, without trying the device token: only a denial read
    // from the JSON of a successful response leads to the fallback.
    if (status != USER_AUTH_SUCCESS) {
        log().logWarn(kComponent,
                      "Unable to get success response from HTTPConnector while processing "
                      "fetchAccessTokenForRefreshToken, TEV status: %d",
                      status);
        return answerWith(status);
    }
    if (answer.empty()) {
        log().logWarn(kComponent, "Unable to get responseMsg in response received in fetchAccessTokenForRefreshToken!");
        return answerWith(TEV_ERROR_FAILURE);
    }
    TokenResponseData record;
    std::string serverError;
    const int parsed = TEVLibHelper().parseJsonString(answer, record, serverError);
    if (parsed != USER_AUTH_SUCCESS) {
        log().logWarn(kServerComponent, "Error:%s in server response in fetchAccessTokenForRefreshToken",
                      serverError.c_str());
        // Other errors say nothing about the refresh token being refused, so they go straight to
        // the client.
        if (parsed != TEV_ERROR_ACCESS_DENIED) return answerWith(parsed);
        // The refresh token is no longer accepted: the device token may still be.
        log().logInfo(kServerComponent,
                      "Trying fetchAccessTokenForDeviceToken since fetchAccessTokenForRefreshToken failed with Error:%s",
                      serverError.c_str());
        // Set before the call, because the other grant reads the type for its callback document.
        // Clearing the refresh token keeps the refused one out of the request from here on.
        request.requestType = "fetchTokenFromDeviceToken";
        request.refreshToken.clear();
        return fetchAccessTokenForDeviceToken(request, false);
    }
    if (!hasTokens(record)) {
        log().logWarn(kComponent,
                      "Unable to extract required tokens/data from response received in fetchAccessTokenForRefreshToken");
        return answerWith(TEV_ERROR_IN_GET_AUTH_DATA_FROM_IDP);
    }
    // Must come before storeUserProfileDetails, which is given this record.
    record.device_token = request.deviceToken;
    TEVLibHelper helper;
    std::string profile;
    // Here 0 means success, and the profile text it fills in is what saveProfileInfo gets next. A
    // failure ends the grant before the session is touched, although the server did issue tokens.
    if (helper.storeUserProfileDetails(request.clientID, record, profile) != 0) {
        log().logWarn(kComponent,
                      "Unable to store user profile in local store with the response received in "
                      "fetchAccessTokenForRefreshToken");
        return answerWith(TEV_ERROR_IN_SAVE_USER_DATA);
    }
    // Neither call's outcome changes the result given to the client.
    helper.saveProfileInfo(request.deviceId, profile);
    helper.saveDeviceToken(request.deviceId, request.deviceToken);
    takeGrant(session, request, record,
              "Unable to update TEVLib session with the response received in fetchAccessTokenForRefreshToken");
    return answerWith(USER_AUTH_SUCCESS);
}

// Gets new tokens with the device token, either as a grant of its own or as the fallback for a
// denied refresh token. fromInputDocument decides whether the device token is also saved and
// announced through invokeVORU.
int RequestHandler::fetchAccessTokenForDeviceToken(RequestData& request, bool fromInputDocument) {
    auto session = sessionOf(request);
    // A reference, so it shows the type the request has now; after a fallback that is already
    // "fetchTokenFromDeviceToken".
    const std::string& type = request.requestType;
    TEVLibHelper helper;
    std::string answer;
    const int status = helper.fetchAccessTokenForDeviceToken(request, answer);
    if (status != USER_AUTH_SUCCESS || answer.empty()) {
        log().logWarn(kComponent, "Unable to generate accessToken while performing fetchAccessTokenForDeviceToken");
        // One branch serves two cases: a failed status is passed on as it is, and success with an
        // empty answer becomes TEV_ERROR_FAILURE, so the client is never told of a success without
        // tokens.
        const int code = status != USER_AUTH_SUCCESS ? status : TEV_ERROR_FAILURE;
        showUVDcallClientCallbackFn(session, code, type, "", answer, {}, request);
        return code;
    }
    TokenResponseData record;
    std::string serverError;
    const int parsed = helper.parseJsonString(answer, record, serverError);
    if (parsed != USER_AUTH_SUCCESS) {
        log().logWarn(kServerComponent, "Error:%s received from server in fetchAccessTokenForDeviceToken",
                      serverError.c_str());
        showUVDcallClientCallbackFn(session, parsed, type, serverError, answer, record, request);
        return parsed;
    }
    if (!hasTokens(record)) {
        log().logWarn(kComponent,
                      "Unable to extract required tokens/data from response received for fetchAccessTokenForDeviceToken");
        showUVDcallClientCallbackFn(session, TEV_ERROR_IN_GET_AUTH_DATA_FROM_IDP, type, "", answer, record, request);
        return TEV_ERROR_IN_GET_AUTH_DATA_FROM_IDP;
    }
    record.device_token = request.deviceToken;
    std::string profile;
    // As in the refresh grant, the profile must be stored before the session takes the tokens; a
    // failure leaves the session with its previous grant.
    if (helper.storeUserProfileDetails(request.clientID, record, profile) != 0) {
        log().logWarn(kComponent,
                      "Unable to store user profile in local store with the response received for "
                      "fetchAccessTokenForDeviceToken");
        showUVDcallClientCallbackFn(session, TEV_ERROR_IN_SAVE_USER_DATA, type, "", answer, record, request);
        return TEV_ERROR_IN_SAVE_USER_DATA;
    }
    helper.saveProfileInfo(request.deviceId, profile);
    // The fallback passes false, so it refreshes the profile but neither saves the device token
    // nor calls invokeVORU.
    if (fromInputDocument) {
        helper.saveDeviceToken(request.deviceId, request.deviceToken);
        std::wstring token, id, wideProfile;
        utilUtf8ToWide(request.deviceToken, token);
        utilUtf8ToWide(request.deviceId, id);
        utilUtf8ToWide(profile, wideProfile);
        helper.invokeVORU(L"updateidentity", token, id, wideProfile);
    }
    // Comes after the storing steps and before the callback, so the client hears of success only
    // once the session has been offered the new grant.
    takeGrant(session, request, record,
              "Unable to update TEVLib session with the response received in fetchAccessTokenForDeviceToken");
    showUVDcallClientCallbackFn(session, USER_AUTH_SUCCESS, type, "", answer, record, request);
    return USER_AUTH_SUCCESS;
}
