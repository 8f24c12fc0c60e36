// The current generation's connection to the identity service.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace kesta::vor::internal {

struct IdentityClientConfig;

// 0 success, 1 input missing, 3 credentials no longer valid, 4 to 11 transport
// results (5 transport failure), 12 answer not JSON, 18 jump URL handling
// required, 19 to 38 service errors, 39 not found or not mapped.
using IdentityServiceStatus = std::int32_t;
inline constexpr IdentityServiceStatus kIdentitySuccess = 0;
inline constexpr IdentityServiceStatus kIdentityCredentialsInvalid = 3;
inline constexpr IdentityServiceStatus kIdentityTransportFailure = 5;

class IdentityMgtSystemConnector {
public:
    // An access token for the device token; on success `answer` holds the
    // service's answer text, which carries the user's profile.
    virtual IdentityServiceStatus FetchAccessTokenFromDeviceToken(const std::string& deviceToken,
                                                                  const std::string& deviceId,
                                                                  std::wstring& answer) = 0;
    // Empties the process's refresh- and access-token caches.
    virtual void ClearTokenCaches() = 0;
    virtual ~IdentityMgtSystemConnector() = default;
};

// Until the service's protocol is built every request ends as a transport failure.
class TEVConnector final : public IdentityMgtSystemConnector {
public:
    explicit TEVConnector(std::unique_ptr<IdentityClientConfig> config);
    ~TEVConnector() override;
    IdentityServiceStatus FetchAccessTokenFromDeviceToken(const std::string& deviceToken, const std::string& deviceId,
                                                          std::wstring& answer) override;
    void ClearTokenCaches() override;

    // The access token cached under `refreshToken`: false, with empty outputs
    // and expiry 0, when there is none.
    bool GetAccessTokenFromMap(const std::string& refreshToken, std::string& accessToken, std::uint64_t& expiry,
                               std::wstring& answerText);

private:
    std::unique_ptr<IdentityClientConfig> config_;
};

}  // namespace kesta::vor::internal
