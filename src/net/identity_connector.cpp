/*
 * Obtains tokens from the identity service, preferring what is cached over a new grant, and sends
 * the profile, revocation and continue-token requests. A fetch tries a refresh token first, falls
 * back to the device token or authorization code when the refresh token is refused, then parses
 * the answer and stores its tokens. Refresh tokens are cached under client id, secret, scope and
 * device token, and access tokens under their refresh token, so finding an access token for a
 * device takes two lookups. The caches belong to the process, not to one connector.
 */
#include "net/identity_connector.h"

#include <utility>

#include "core/time_utilities.h"
#include "core/vor_lib_factory.h"
#include "logging/vor_logger.h"
#include "net/identity_client_config.h"
#include "net/identity_requests.h"
#include "net/token_caches.h"

namespace kesta::vor::internal {

namespace {

// May return null, so each caller tests the pointer before logging.
AbstractLogger* Log() { return GetLogger("TEVConnector"); }

// The clock that cached expiry times are compared with; store and compare with this same function.
std::uint64_t Now() { return NowInMilliseconds(0); }

// A connector made before any configuration was installed has no client and
// no service to talk to: every request answers "input missing".
bool HasClient(const IdentityClientConfig* c) {
    // Guards the three grants, which all send these values; the service URL is not tested here.
    // The other requests have looser checks of their own: FetchProfile needs only a configuration,
    // and RevokeDeviceToken also needs a client id.
    return c && !c->clientId.empty() && !c->clientSecret.empty() && !c->scope.empty();
}

// Takes the path getter as a member pointer, so that each request names its own path while the
// null check on the endpoint configuration stays in one place. Without that configuration the path
// is empty.
std::string EndpointPath(std::string (IKestaEndpointConfig::*path)() const) {
    EndpointConfigPtr endpoints = VorLibFactory::GetInstance().CreateEndpointConfig();
    return endpoints ? ((*endpoints).*path)() : std::string();
}

// The grants go to the token path and close their connection after the answer.
IdentityServiceStatus SendGrant(const IdentityClientConfig& c, const char* operation,
                                const std::vector<FormField>& fields, std::wstring& answer) {
    const HttpHeaderList headers = {FormContentType(), MakeClientIdHeader(c.clientId), {L"Connection", L"close"}};
    SentRequest sent;
    // A request that could not be sent ends as kIdentityTransportFailure and leaves answer alone.
    // Otherwise GrantResult decides the status; callers treat kIdentityCredentialsInvalid as a
    // refusal whose text is still worth parsing.
    if (!SendIdentityRequest(c, operation, EndpointPath(&IKestaEndpointConfig::GetTokenPath), fields, headers, sent))
        return kIdentityTransportFailure;
    return GrantResult(operation, sent, answer);
}

}  // namespace

TEVConnector::TEVConnector(std::unique_ptr<IdentityClientConfig> config) : config_(std::move(config)) {}
// Defined here, where IdentityClientConfig is a complete type, because the unique_ptr member has
// to be able to delete it.
TEVConnector::~TEVConnector() = default;

IdentityServiceStatus TEVConnector::FetchAccessTokenFromDeviceTokenInternal(const std::string& deviceToken,
                                                                            const std::string& deviceId,
                                                                            std::wstring& answer) {
    static constexpr char kOperation[] = "FetchAccessTokenFromDeviceTokenInternal";
    if (!HasClient(config_.get())) return kIdentityInputMissing;
    // A missing device id is reported with the same status as a request that could not be sent, so
    // only the log line tells the two apart.
    if (deviceId.empty()) {
        if (AbstractLogger* log = Log()) log->Error("", "Device ID not found in %s", kOperation);
        return kIdentityTransportFailure;
    }
    const std::vector<FormField> fields = {
        {"grant_type", "device"},
        {"device_id", deviceId, true},
        {"device_token", deviceToken},
        {"client_id", config_->clientId},
        {"client_secret", config_->clientSecret},
        {"scope", config_->scope, true},
        {"locale", RequestLocale()},
    };
    return SendGrant(*config_, kOperation, fields, answer);
}

// Does not check refreshToken for being empty; both callers enter only with a non-empty one.
IdentityServiceStatus TEVConnector::FetchAccessTokenFromRefreshTokenInternal(const std::string& refreshToken,
                                                                             std::wstring& answer) {
    if (!HasClient(config_.get())) return kIdentityInputMissing;
    const std::vector<FormField> fields = {
        {"grant_type", "refresh_token"},
        {"refresh_token", refreshToken},
        {"client_id", config_->clientId},
        {"client_secret", config_->clientSecret},
        {"scope", config_->scope, true},
        {"locale", RequestLocale()},
    };
    // This grant logs nothing: its failures are handled by the caller's fallback.
    return SendGrant(*config_, nullptr, fields, answer);
}

// Unlike the other two grants this one sends no locale. An empty authCode is turned away by
// FetchAccessTokenForAuthCode before it gets here.
IdentityServiceStatus TEVConnector::FetchAccessTokenForAuthCodeInternal(const std::string& authCode,
                                                                        std::wstring& answer) {
    static constexpr char kOperation[] = "FetchAccessTokenForAuthCodeInternal";
    if (!HasClient(config_.get())) return kIdentityInputMissing;
    const std::vector<FormField> fields = {
        {"grant_type", "authorization_code"},
        {"code", authCode},
        {"client_id", config_->clientId},
        {"client_secret", config_->clientSecret},
        {"scope", config_->scope, true},
    };
    return SendGrant(*config_, kOperation, fields, answer);
}

// Goes to the service on each call that gets past the input checks and does not return a cached
// access token; GetCachedAccessToken is the way to ask for that first. answer is written only when
// the service granted or refused the request, and stays unchanged on the other early returns.
IdentityServiceStatus TEVConnector::FetchAccessTokenFromDeviceToken(const std::string& deviceToken,
                                                                    const std::string& deviceId,
                                                                    std::wstring& answer) {
    if (!config_) return kIdentityInputMissing;
    const IdentityClientConfig& c = *config_;
    IdentityServiceStatus status = kIdentityCredentialsInvalid;
    std::wstring text;
    const std::string refreshToken = GetRefreshToken(c.clientId, c.clientSecret, c.scope, deviceToken);
    if (!refreshToken.empty()) {
        // The refresh grant is about to replace this access token, so it is dropped first; if the
        // grant fails, GetCachedAccessToken can no longer hand out the old one.
        EraseAccessToken(refreshToken);
        status = FetchAccessTokenFromRefreshTokenInternal(refreshToken, text);
    }
    // Only a refusal leads to the device-token grant. With a transport failure (5) the refresh
    // token stays cached and the status is returned below, so a later call can try it again.
    if (refreshToken.empty() || status == kIdentityCredentialsInvalid) {
        EraseRefreshToken(c.clientId, c.clientSecret, c.scope, deviceToken);
        // Checked this late because a cached refresh token can serve the call without the device
        // token being sent.
        if (deviceToken.empty()) return kIdentityInputMissing;
        text.clear();
        status = FetchAccessTokenFromDeviceTokenInternal(deviceToken, deviceId, text);
    }
    // A refusal continues, since its text may carry the error name or jump URL that decides the
    // final status.
    if (status != kIdentitySuccess && status != kIdentityCredentialsInvalid) return status;

    answer = text;
    FetchAccessTokenResponse r;
    // The result is not needed: if the text cannot be parsed, r stays empty, nothing is cached and
    // the status from the grant stands.
    ParseTEVFetchAccessTokenResponse(text, r);
    if (!r.refresh_token.empty()) {
        // The refresh token is kept even when the answer also names an error, while the access
        // token needs an error-free answer, a lifetime and a value of its own.
        StoreRefreshToken(c.clientId, c.clientSecret, c.scope, deviceToken, r.refresh_token);
        if (r.error.empty() && r.expires_in != 0 && !r.access_token.empty())
            StoreAccessToken(r.refresh_token, r.access_token, Now() + r.expires_in, text);
    }
    // The jump URL takes precedence over the error name: a refusal with "ride_KestaID_acct_terms"
    // returns 18 when a jump URL comes with it, and 28 when none does.
    if (!r.error.empty() && !r.jump.empty()) return kIdentityJumpUrlRequired;
    if (status == kIdentityCredentialsInvalid) return GetStatusFromErrorString(r.error);
    return status;
}

// Works from the caches alone and sends nothing. kIdentityNotFound covers a missing configuration,
// an unknown device token and an expired access token alike, and accessToken is then left
// unchanged.
IdentityServiceStatus TEVConnector::GetCachedAccessToken(const std::string& deviceToken, std::string& accessToken) {
    if (!config_) return kIdentityNotFound;
    const std::string refreshToken =
        GetRefreshToken(config_->clientId, config_->clientSecret, config_->scope, deviceToken);
    if (refreshToken.empty()) return kIdentityNotFound;
    std::string token;
    std::uint64_t expiry = 0;
    std::wstring text;
    GetAccessTokenFromMap(refreshToken, token, expiry, text);
    // A token that expires exactly now already counts as expired: with expiry 1000 and a clock of
    // 1000 it is erased. The refresh token stays, so the next fetch can still use it.
    if (token.empty() || expiry <= Now()) {
        EraseAccessToken(refreshToken);
        return kIdentityNotFound;
    }
    accessToken = token;
    return kIdentitySuccess;
}

// Takes the refresh token from the caller and returns the new one through newRefreshToken instead
// of caching it, because the refresh-token cache is keyed by a device token and there is none
// here. The caller has to keep the new token for its next call.
IdentityServiceStatus TEVConnector::FetchAccessTokenForAuthCode(const std::string& authCode,
                                                                const std::string& refreshToken,
                                                                std::wstring& answer, std::string& newRefreshToken,
                                                                std::uint64_t& expiry) {
    IdentityServiceStatus status = kIdentitySuccess;
    std::wstring text;
    if (!refreshToken.empty()) {
        std::string cached;
        GetAccessTokenFromMap(refreshToken, cached, expiry, text);
        // A miss leaves expiry at 0, which is below the clock and so leads to the refresh grant.
        // On a usable hit, text already holds the cached answer and status is still success, so no
        // request is sent.
        if (expiry < Now()) {
            EraseAccessToken(refreshToken);
            text.clear();
            status = FetchAccessTokenFromRefreshTokenInternal(refreshToken, text);
        }
    }
    // The authorization code is the fallback for a missing or refused refresh token. If it is
    // empty too, the result is kIdentityInputMissing, even when the actual trigger was a refusal.
    if (refreshToken.empty() || status == kIdentityCredentialsInvalid) {
        if (authCode.empty()) return kIdentityInputMissing;
        text.clear();
        status = FetchAccessTokenForAuthCodeInternal(authCode, text);
    }
    if (status != kIdentitySuccess && status != kIdentityCredentialsInvalid) return status;

    answer = text;
    FetchAccessTokenResponse r;
    ParseTEVFetchAccessTokenResponse(text, r);
    newRefreshToken = r.refresh_token;
    // expiry changes its meaning here: the cache lookup used it for a point in time, but the
    // caller receives the answer's expires_in.
    expiry = r.expires_in;
    if (!r.refresh_token.empty() && r.error.empty() && r.expires_in != 0 && !r.access_token.empty())
        StoreAccessToken(r.refresh_token, r.access_token, Now() + r.expires_in, text);
    if (!r.error.empty() && !r.jump.empty()) return kIdentityJumpUrlRequired;
    // A refusal is returned as plain 3; the error string is not mapped to a finer status as
    // FetchAccessTokenFromDeviceToken does, so a caller wanting the cause must read it from
    // answer.
    return status;
}

IdentityServiceStatus TEVConnector::GetAccessTokenForDeviceToken(const std::string& deviceToken,
                                                                 const std::string& deviceId,
                                                                 std::string& accessToken, std::string& workflow) {
    std::wstring text;
    const IdentityServiceStatus status = FetchAccessTokenFromDeviceToken(deviceToken, deviceId, text);
    // Other statuses return with both outputs as the caller passed them in.
    if (status != kIdentitySuccess && status != kIdentityJumpUrlRequired) return status;
    FetchAccessTokenResponse r;
    // Together with a jump URL the answer may hold no access token, so accessToken can come back
    // empty with status 18.
    if (ParseTEVFetchAccessTokenResponse(text, r) == kIdentitySuccess) accessToken = r.access_token;
    if (status == kIdentityJumpUrlRequired) {
        workflow.clear();
        // The result can be dropped: status 18 is returned only when this same text held a
        // non-empty jump URL, so the entry URL is not empty. An empty redirect_uri is replaced
        // inside.
        BuildJumpUrlWorkflow(r.jump, r.redirect_uri, workflow);
    }
    return status;
}

// Follows the same path as GetAccessTokenForDeviceToken but hands out the whole parsed answer.
// workflow is written only for kIdentityJumpUrlRequired, so an old value survives a plain success.
IdentityServiceStatus TEVConnector::GetTokenResponseForDeviceToken(const std::string& deviceToken,
                                                                   const std::string& deviceId,
                                                                   FetchAccessTokenResponse& response,
                                                                   std::string& workflow) {
    std::wstring text;
    const IdentityServiceStatus status = FetchAccessTokenFromDeviceToken(deviceToken, deviceId, text);
    if (status != kIdentitySuccess && status != kIdentityJumpUrlRequired) return status;
    FetchAccessTokenResponse r;
    if (ParseTEVFetchAccessTokenResponse(text, r) == kIdentitySuccess) response = r;
    if (status == kIdentityJumpUrlRequired) {
        workflow.clear();
        BuildJumpUrlWorkflow(r.jump, r.redirect_uri, workflow);
    }
    return status;
}

IdentityServiceStatus TEVConnector::FetchProfile(const std::string& accessToken, std::wstring& answer) {
    static constexpr char kOperation[] = "FetchProfile";
    if (!config_) return kIdentityInputMissing;
    SentRequest sent;
    if (!SendIdentityRequest(*config_, kOperation, EndpointPath(&IKestaEndpointConfig::GetProfilePath),
                             {{"bearer_token", accessToken}}, {FormContentType()}, sent))
        return kIdentityTransportFailure;
    // This judges the exchange itself, not the HTTP status code.
    const IdentityServiceStatus status = MapHttpRequestStatus(sent.status);
    if (status != kIdentitySuccess) return status;
    answer = sent.response.text;
    // A code other than 200 is only logged: the text has been handed out and the status stays
    // success, so success alone does not mean that answer holds a profile.
    if (sent.response.httpStatusCode != 200)
        if (AbstractLogger* log = Log()) log->Error("", "Http error occurred in %s", kOperation);
    return status;
}

IdentityServiceStatus TEVConnector::RevokeDeviceToken(const std::string& deviceToken) {
    static constexpr char kOperation[] = "RevokeDeviceToken";
    if (!config_ || config_->clientId.empty()) return kIdentityInputMissing;
    const std::vector<FormField> fields = {
        {"token_type", "device_token"},
        {"token", deviceToken},
        {"client_id", config_->clientId},
        {"cascading", "all"},
    };
    SentRequest sent;
    if (!SendIdentityRequest(*config_, kOperation, EndpointPath(&IKestaEndpointConfig::GetInvalidateTokenPath),
                             fields, {MakeClientIdHeader(config_->clientId), FormContentType()}, sent))
        return kIdentityTransportFailure;
    AbstractLogger* log = Log();
    // Request-layer failures are sorted out first, because the HTTP status code below is
    // meaningful only after a completed exchange.
    if (sent.status != kHttpSuccess) {
        if (log) log->Error("", "Http error occurred in %s", kOperation);
        return MapHttpRequestStatus(sent.status);
    }
    switch (sent.response.httpStatusCode) {
        case 200:
            // Runs only after the service confirmed with 200, so a failed revocation leaves the
            // cached tokens usable. It empties the caches for the whole process, including tokens
            // of other device tokens.
            ClearAllTokenCaches();
            return kIdentitySuccess;
        case 401:
            if (log) log->Error("", "%s : Got http error 401", kOperation);
            // The 11 here and the 9 below are the numbers that MapHttpRequestStatus gives for
            // request results 9 and 8, so callers handle both sources alike.
            return 11;
        case 407:
            if (log) log->Error("", "%s : Got http error 407", kOperation);
            return 9;
        default:
            if (log) log->Error("", "Http error occurred in %s", kOperation);
            return kIdentityNotFound;
    }
}

IdentityServiceStatus TEVConnector::ClearTokenCaches() {
    ClearAllTokenCaches();
    ClearAccessTokenCache();  // again: a grant may have stored one in between
    return kIdentitySuccess;
}

// Two client ids are involved: the form names this connector's client as client_id, while the
// header carries the target's. The answer is meant for ParseTEVFetchContinueTokenResponse, which
// takes the "jump" member out of it.
IdentityServiceStatus TEVConnector::FetchContinueToken(const std::string& accessToken,
                                                       const std::string& targetClientId,
                                                       const std::string& targetScope,
                                                       const std::string& targetRedirectUri,
                                                       const std::string& targetResponseType, std::wstring& answer) {
    static constexpr char kOperation[] = "FetchContinueToken";
    if (!config_ || targetClientId.empty() || accessToken.empty()) return kIdentityInputMissing;
    const std::vector<FormField> fields = {
        {"bearer_token", accessToken},
        {"target_client_id", targetClientId},
        {"client_id", config_->clientId},
        {"target_redirect_uri", targetRedirectUri, false, true},
        {"target_scope", targetScope, true, true},
        {"target_response_type", targetResponseType, false, true},
        {"locale", RequestLocale()},
    };
    SentRequest sent;
    if (!SendIdentityRequest(*config_, kOperation, EndpointPath(&IKestaEndpointConfig::GetJumpTokenPath), fields,
                             {FormContentType(), MakeClientIdHeader(targetClientId)}, sent))
        return kIdentityTransportFailure;
    return GrantResult(kOperation, sent, answer);
}

// Does not look at the expiry, so a hit may be out of date; both callers compare it with the clock
// themselves.
bool TEVConnector::GetAccessTokenFromMap(const std::string& refreshToken, std::string& accessToken,
                                         std::uint64_t& expiry, std::wstring& answerText) {
    const bool found = LookupAccessToken(refreshToken, accessToken, expiry, answerText);
    if (AbstractLogger* log = GetLogger(name_))
        log->Debug(found ? "%s - Access token found in cache" : "%s - Access token not found in cache",
                   "GetAccessTokenFromMap");
    return found;
}

}  // namespace kesta::vor::internal
