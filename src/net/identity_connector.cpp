#include "net/identity_connector.h"

#include "net/identity_client_config.h"

namespace kesta::vor::internal {

TEVConnector::TEVConnector(std::unique_ptr<IdentityClientConfig> config) : config_(std::move(config)) {}
TEVConnector::~TEVConnector() = default;

IdentityServiceStatus TEVConnector::FetchAccessTokenFromDeviceToken(const std::string&, const std::string&,
                                                                    std::wstring&) {
    return kIdentityTransportFailure;
}

void TEVConnector::ClearTokenCaches() {}

}  // namespace kesta::vor::internal
