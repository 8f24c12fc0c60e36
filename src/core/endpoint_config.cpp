#include "core/endpoint_config.h"

// Production until environment selection reads VOR_ENVIRONMENT.
bool GetDefaultIdentityServiceUrl(std::string& url) {
    url = "https://identity.kesta.com";
    return true;
}
