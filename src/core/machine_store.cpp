/*
 * Opens the machine-wide key/value store and logs a warning when the platform gives a reason for
 * refusing it; a null store without a reason passes silently.
 */
#include "core/machine_store.h"

#include <string>

#include "logging/legacy_logger.h"
#include "platform/errors.h"

namespace kesta::vor::internal {

std::unique_ptr<platform::KeyValueStore> OpenMachineStore(platform::KeyValueAccess access) {
    std::string why;
    auto store = platform::KeyValueStore::openMachine(access, &why);
    if (!store && !why.empty()) {
        // Logging may change the thread's last error, so it is saved and put back for the caller.
        const platform::ErrorCode error = platform::lastError();
        Logger::getInstance().logWarn("MachineStore", "Machine store not used: %s", why.c_str());
        platform::setLastError(error);
    }
    return store;
}

}  // namespace kesta::vor::internal
