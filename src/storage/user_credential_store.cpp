#include "storage/user_credential_store.h"

#include <string>

#include "logging/legacy_logger.h"
#include "platform/errors.h"

namespace kesta::vor::internal {

std::unique_ptr<platform::CredentialStore> OpenUserCredentialStore() {
    std::string why;
    auto store = platform::CredentialStore::openUser(&why);
    if (!store && !why.empty()) {
        const platform::ErrorCode error = platform::lastError();
        Logger::getInstance().logWarn("CredentialStore", "Credential store not used: %s", why.c_str());
        platform::setLastError(error);
    }
    return store;
}

}  // namespace kesta::vor::internal
