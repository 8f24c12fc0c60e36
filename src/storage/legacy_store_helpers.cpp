// The legacy helper's two store operations, both through the bridge.
#include "logging/legacy_logger.h"
#include "net/tev_lib_helper.h"
#include "storage/secure_store_bridge.h"

// Saves a profile or a device token through the secure store bridge and turns its status into a
// bool, where 0 is success and other values are logged as failures. Both calls pass the store
// mutex, then the value, then its key.
bool TEVLibHelper::saveProfileInfo(std::string key, std::string profile) {
    if (saveProfileInfoInSecureStore(getSecureStoreMutex(), profile, key) == 0) {
        Logger::getInstance().logInfo("TEVLibHelper", "saveProfileInfo: Successfully saved Kesta Profile Info");
        return true;
    }
    Logger::getInstance().logError("TEVLibHelper", "Failed to Save User Profile Info in %s",
                                   "TEVLibHelper::saveProfileInfo");
    return false;
}

// The bridge takes the token before the id, the reverse of this parameter list; both are strings,
// so a swap would still compile.
bool TEVLibHelper::saveDeviceToken(std::string deviceId, std::string deviceToken) {
    if (savePrincipalInSecureStore(getSecureStoreMutex(), deviceToken, deviceId) == 0) {
        Logger::getInstance().logInfo("TEVLibHelper", "saveDeviceToken: Successfully saved Device Token");
        return true;
    }
    Logger::getInstance().logError("TEVLibHelper", "Failed to Save Device Token in %s", "TEVLibHelper::saveDeviceToken");
    return false;
}
