/*
 * Reads the device token and device id of the stored principal while holding the secure store's
 * mutex. The result separates "nothing stored" from "could not be read", because only the former
 * clears the remaining profile info. The outputs are written only when a principal was found.
 */
#include "api/stored_device_token.h"

#include <mutex>

#include "core/vor_lib_factory.h"
#include "logging/legacy_logger.h"
#include "storage/principal_entity.h"
#include "storage/secure_store_bridge.h"
#include "storage/user_principal_manager.h"

using kesta::vor::internal::PrincipalStatus;
using kesta::vor::internal::VorLibFactory;
using kesta::vor::internal::kPrincipalNotStored;
using kesta::vor::internal::kPrincipalStorageFailure;
using kesta::vor::internal::kPrincipalSuccess;

namespace {

StoredTokenRead readUnderBridgeLock(std::string& deviceToken, std::string& deviceId) {
    std::lock_guard<std::mutex> guard(*getSecureStoreMutex());
    auto manager = VorLibFactory::GetInstance().CreateUserPrincipalManager();
    if (!manager) return StoredTokenRead::unreadable;
    // Starts as a failure, so a status that is never set counts as unreadable. So does a success
    // without a principal.
    PrincipalStatus status = kPrincipalStorageFailure;
    auto principal = manager->GetUserPrincipal(status);
    if (status == kPrincipalSuccess && principal) {
        deviceToken = principal->deviceToken;
        deviceId = principal->plainIdentifier;
        return StoredTokenRead::found;
    }
    if (status != kPrincipalNotStored) return StoredTokenRead::unreadable;
    // The bridge mutex is not recursive: remove through this manager, not the bridge.
    manager->RemoveProfileInfo();
    return StoredTokenRead::notStored;
}

}  // namespace

StoredTokenRead readStoredDeviceToken(std::string& deviceToken, std::string& deviceId) {
    // The mutex is already free again when the warning is logged, since the guard ends with the
    // inner function.
    const StoredTokenRead result = readUnderBridgeLock(deviceToken, deviceId);
    if (result != StoredTokenRead::found)
        Logger::getInstance().logWarn("TEVLibHelper", "Failed to fetch device token and device id");
    return result;
}
