#include "storage/proxy_credential_store.h"

#include "logging/legacy_logger.h"
#include "storage/secure_store_bridge.h"

bool getProxyCredentialsFromLocalStore(std::string& user, std::string& password) {
    if (getValueFromSecureStore(getSecureStoreMutex(), "Kesta Proxy Username", "Username", user) != 0) {
        Logger::getInstance().logInfo("TEVLibHelper",
                                      "Failed to get proxy user name from local db in getProxyCredentialsFromLocalStore");
        return false;
    }
    if (getValueFromSecureStore(getSecureStoreMutex(), "Kesta Proxy Password", "Password", password) != 0) {
        Logger::getInstance().logInfo(
            "TEVLibHelper", "Failed to get proxy userPassword from local db in getProxyCredentialsFromLocalStore");
        return false;
    }
    return true;
}
