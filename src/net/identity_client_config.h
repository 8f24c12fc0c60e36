// The client values the identity-service connector works with.
#pragma once

#include <string>

namespace kesta::vor::internal {

struct IdentityClientConfig {
    std::string clientId;
    std::string clientSecret;
    std::string scope;
    std::string identityServiceUrl;
};

}  // namespace kesta::vor::internal
