#include "net/identity_connector.h"

#include "core/vor_lib_factory.h"
#include "logging/vor_logger.h"
#include "net/identity_client_config.h"
#include "net/token_caches.h"

namespace kesta::vor::internal {

TEVConnector::TEVConnector(std::unique_ptr<IdentityClientConfig> config) : config_(std::move(config)) {}
TEVConnector::~TEVConnector() = default;

IdentityServiceStatus TEVConnector::FetchAccessTokenFromDeviceToken(const std::string&, const std::string&,
                                                                    std::wstring&) {
    return kIdentityTransportFailure;
}

void TEVConnector::ClearTokenCaches() {
    ClearAllTokenCaches();
}

bool TEVConnector::GetAccessTokenFromMap(const std::string& refreshToken, std::string& accessToken,
                                         std::uint64_t& expiry, std::wstring& answerText) {
    const bool found = LookupAccessToken(refreshToken, accessToken, expiry, answerText);
    if (AbstractLogger* log = GetLogger("TEVConnector"))
        log->Debug(found ? "%s - Access token found in cache" : "%s - Access token not found in cache",
                   "GetAccessTokenFromMap");
    return found;
}

}  // namespace kesta::vor::internal
