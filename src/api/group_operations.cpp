// Group membership and feature flags: accepted and answered with success.
#include "api/tev_lib_impl.h"
#include "logging/legacy_logger.h"

int TEVLibImpl::registerClientToGroup() { return USER_AUTH_SUCCESS; }
int TEVLibImpl::deregisterClientFromGroup() { return USER_AUTH_SUCCESS; }

int TEVLibImpl::fetchFeatureFlags() {
    Logger::getInstance().logInfo("TEVLib", "Performing fetch feature flags...");
    return USER_AUTH_SUCCESS;
}
