// The current generation's connection to the identity service: the token
// grants, the profile, the revocation and the continue-token request, with
// the process's token caches between them.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "net/http_request.h"

namespace kesta::vor::internal {

// A forward declaration is enough because this header only holds pointers to it; code that reads
// its members includes net/identity_client_config.h.
struct IdentityClientConfig;

// 0 success, 1 input missing, 3 credentials no longer valid, 4 to 11 results
// of the request layer, 12 answer not JSON, 18 jump URL handling required,
// 19 to 38 the service's error strings, 39 nothing usable.
using IdentityServiceStatus = std::int32_t;
inline constexpr IdentityServiceStatus kIdentitySuccess = 0;
inline constexpr IdentityServiceStatus kIdentityInputMissing = 1;
// Plays two parts: a grant that returns it makes the fetch methods fall back to their next
// credential, and it is also the result for error strings that match no known name.
inline constexpr IdentityServiceStatus kIdentityCredentialsInvalid = 3;
inline constexpr IdentityServiceStatus kIdentityCancelled = 4;
// Comes from the request layer's result 7.
inline constexpr IdentityServiceStatus kIdentityTransportFailure = 5;
// Besides the request layer's result 2, this is what BuildJumpUrlWorkflow returns for an empty
// entry URL.
inline constexpr IdentityServiceStatus kIdentityBadUrl = 6;
// Also covers valid JSON whose root or members have an unusable type.
inline constexpr IdentityServiceStatus kIdentityNotJson = 12;
// Not a plain failure: the answer text is filled in, and the methods with a workflow output
// describe the dialog to show next.
inline constexpr IdentityServiceStatus kIdentityJumpUrlRequired = 18;
// For error strings that begin with "ride_" but are not in the table of known names.
inline constexpr IdentityServiceStatus kIdentityUnknownRideError = 38;
// Also the result of a cache lookup without a usable token, and of a revocation answered with an
// HTTP code other than 200, 401 or 407.
inline constexpr IdentityServiceStatus kIdentityNotFound = 39;

// The parsed answer of a token grant.
struct FetchAccessTokenResponse {
    std::string access_token;
    // The key under which the access token of the same answer is cached; without it neither token
    // is stored.
    std::string refresh_token;
    // A non-empty value keeps the access token out of the cache.
    std::string error;
    // The URL the jump dialog opens. Together with a non-empty error it turns the result into
    // kIdentityJumpUrlRequired.
    std::string jump;
    // 0 stands for an absent member, and an access token that comes with it is not cached.
    std::uint64_t expires_in = 0;
    // Passed on as the jump dialog's intercept URL, where an empty value selects the default.
    std::string redirect_uri;
    std::string userId;
    std::string first_name;
    std::string last_name;
    std::string email;
    std::string countryCode;
    std::string displayName;
    std::string account_type;
};

// Lets callers use the identity service without knowing the connector behind it. Answers are
// passed around as the service's raw wide text, and the two Parse methods turn that text into
// fields, so a caller can keep the text and read it later.
class IdentityMgtSystemConnector {
public:
    // Refresh-token grant when a refresh token is cached for the device token,
    // else (or after an HTTP 400 to it) the device-token grant.
    virtual IdentityServiceStatus FetchAccessTokenFromDeviceToken(const std::string& deviceToken,
                                                                  const std::string& deviceId,
                                                                  std::wstring& answer) = 0;
    // Makes no request; it only formats the description, with a default for an empty interceptUrl.
    virtual IdentityServiceStatus BuildJumpUrlWorkflow(const std::string& entryUrl, const std::string& interceptUrl,
                                                       std::string& workflow) = 0;
    // Never contacts the service, so kIdentityNotFound is the cue to call one of the fetching
    // methods.
    virtual IdentityServiceStatus GetCachedAccessToken(const std::string& deviceToken, std::string& accessToken) = 0;
    // Either credential may be empty, but not both. On success expiry receives the answer's
    // expires_in, a duration and not a point in time.
    virtual IdentityServiceStatus FetchAccessTokenForAuthCode(const std::string& authCode,
                                                              const std::string& refreshToken, std::wstring& answer,
                                                              std::string& newRefreshToken,
                                                              std::uint64_t& expiry) = 0;
    // Both outputs depend on the status: success fills accessToken, kIdentityJumpUrlRequired also
    // fills workflow, and other results change neither.
    virtual IdentityServiceStatus GetAccessTokenForDeviceToken(const std::string& deviceToken,
                                                               const std::string& deviceId, std::string& accessToken,
                                                               std::string& workflow) = 0;
    virtual IdentityServiceStatus GetTokenResponseForDeviceToken(const std::string& deviceToken,
                                                                 const std::string& deviceId,
                                                                 FetchAccessTokenResponse& response,
                                                                 std::string& workflow) = 0;
    // Success means that the exchange completed, whatever HTTP code came back, so the caller has
    // to examine the text.
    virtual IdentityServiceStatus FetchProfile(const std::string& accessToken, std::wstring& answer) = 0;
    // Success also empties the token caches of the whole process, after which the next fetch needs
    // a device token or an authorization code.
    virtual IdentityServiceStatus RevokeDeviceToken(const std::string& deviceToken) = 0;
    // Empties the process's refresh- and access-token caches.
    virtual IdentityServiceStatus ClearTokenCaches() = 0;
    // accessToken and targetClientId are required and give kIdentityInputMissing when empty; the
    // other target values may be empty.
    virtual IdentityServiceStatus FetchContinueToken(const std::string& accessToken, const std::string& targetClientId,
                                                     const std::string& targetScope,
                                                     const std::string& targetRedirectUri,
                                                     const std::string& targetResponseType,
                                                     std::wstring& answer) = 0;
    // Leaves response unchanged unless the whole answer could be read.
    virtual IdentityServiceStatus ParseTEVFetchAccessTokenResponse(const std::wstring& answer,
                                                                   FetchAccessTokenResponse& response) = 0;
    virtual IdentityServiceStatus ParseTEVFetchContinueTokenResponse(const std::wstring& answer,
                                                                     std::string& jumpToken) = 0;
    // Owned by the connector; null when it was made without one.
    virtual const IdentityClientConfig* GetClientConfig() = 0;
    // Virtual, so that deleting a connector through this interface also releases the configuration
    // it owns.
    virtual ~IdentityMgtSystemConnector() = default;
};

// Holds nothing but its configuration and a logger name. The tokens live in caches shared by the
// process, so two connectors with the same client values find each other's tokens, and clearing
// through one affects both.
class TEVConnector final : public IdentityMgtSystemConnector {
public:
    // Accepts null; the connector can then still parse answers, build workflows and clear caches,
    // but its requests return kIdentityInputMissing.
    explicit TEVConnector(std::unique_ptr<IdentityClientConfig> config);
    ~TEVConnector() override;

    IdentityServiceStatus FetchAccessTokenFromDeviceToken(const std::string& deviceToken, const std::string& deviceId,
                                                          std::wstring& answer) override;
    IdentityServiceStatus BuildJumpUrlWorkflow(const std::string& entryUrl, const std::string& interceptUrl,
                                               std::string& workflow) override;
    IdentityServiceStatus GetCachedAccessToken(const std::string& deviceToken, std::string& accessToken) override;
    IdentityServiceStatus FetchAccessTokenForAuthCode(const std::string& authCode, const std::string& refreshToken,
                                                      std::wstring& answer, std::string& newRefreshToken,
                                                      std::uint64_t& expiry) override;
    IdentityServiceStatus GetAccessTokenForDeviceToken(const std::string& deviceToken, const std::string& deviceId,
                                                       std::string& accessToken, std::string& workflow) override;
    IdentityServiceStatus GetTokenResponseForDeviceToken(const std::string& deviceToken, const std::string& deviceId,
                                                         FetchAccessTokenResponse& response,
                                                         std::string& workflow) override;
    IdentityServiceStatus FetchProfile(const std::string& accessToken, std::wstring& answer) override;
    IdentityServiceStatus RevokeDeviceToken(const std::string& deviceToken) override;
    IdentityServiceStatus ClearTokenCaches() override;
    IdentityServiceStatus FetchContinueToken(const std::string& accessToken, const std::string& targetClientId,
                                             const std::string& targetScope, const std::string& targetRedirectUri,
                                             const std::string& targetResponseType, std::wstring& answer) override;
    IdentityServiceStatus ParseTEVFetchAccessTokenResponse(const std::wstring& answer,
                                                           FetchAccessTokenResponse& response) override;
    IdentityServiceStatus ParseTEVFetchContinueTokenResponse(const std::wstring& answer,
                                                             std::string& jumpToken) override;
    const IdentityClientConfig* GetClientConfig() override;

    // The access token cached under `refreshToken`: false, with empty outputs
    // and expiry 0, when there is none.
    bool GetAccessTokenFromMap(const std::string& refreshToken, std::string& accessToken, std::uint64_t& expiry,
                               std::wstring& answerText);

private:
    // The three Internal methods each send exactly one grant and neither read nor write the
    // caches; looking up, erasing and storing tokens is left to the public methods that call them.
    IdentityServiceStatus FetchAccessTokenFromDeviceTokenInternal(const std::string& deviceToken,
                                                                  const std::string& deviceId, std::wstring& answer);
    IdentityServiceStatus FetchAccessTokenFromRefreshTokenInternal(const std::string& refreshToken,
                                                                   std::wstring& answer);
    IdentityServiceStatus FetchAccessTokenForAuthCodeInternal(const std::string& authCode, std::wstring& answer);

    // Set once in the constructor and possibly null, so a method has to check it before reading a
    // client value.
    std::unique_ptr<IdentityClientConfig> config_;
    // Names the logger that GetAccessTokenFromMap asks for.
    const char* name_ = "TEVConnector";
};

// The answer's "error" member; empty for an empty text or one that is not JSON.
std::string ParseErrorResponse(const std::wstring& answer);
// Meant for a request that already failed: an unknown or empty string still gives an error status.
IdentityServiceStatus GetStatusFromErrorString(const std::string& error);
// Concerns the exchange only; the HTTP status code of a completed one has to be checked
// separately.
IdentityServiceStatus MapHttpRequestStatus(HttpRequestStatus status);
// The header pair "X-TEV-ClientId" and the client id.
std::pair<std::wstring, std::wstring> MakeClientIdHeader(const std::string& clientId);
// The jump workflow description for a dialog that shows `entryUrl` and stops at `interceptUrl`.
std::string FormatJumpUrlWorkflow(const std::string& entryUrl, const std::string& interceptUrl);

}  // namespace kesta::vor::internal
