// The proxy credentials of the legacy layer: one remembered pair for the
// machine user in two records of the user storage, handed to each request's
// connector and written back after it when the user asked for that. Every
// store access is one call of the secure-store bridge.
#include <array>
#include <utility>

#include "api/shared_object_registry.h"
#include "api/tev_lib_data.h"
#include "logging/legacy_logger.h"
#include "net/http_connector.h"
#include "net/tev_lib_helper.h"
#include "storage/secure_store_bridge.h"

namespace {

constexpr const char* kComponent = "TEVLibHelper";

Logger& log() { return Logger::getInstance(); }

// Converts the reference to the registry's key text and looks the session up under that key. Both
// callers test the result for null before using it, and the shared_ptr they hold keeps the session
// alive for the rest of their work.
std::shared_ptr<TEVLibData> sessionOf(TEVRef ref) {
    std::wstring key;
    refToSharedObjectKey(ref, key);
    return SharedObjectRegistry::getInstance().find(key);
}

}  // namespace

// Reads the two records with one bridge call each, the name first, and returns true only when both
// calls give 0. On false the arguments may already have been changed, for example a name read
// before the password failed, so callers pass local strings and not the session's own texts.
bool TEVLibHelper::getProxyCredentialsFromLocalStore(std::string& userName, std::string& password) {
    if (getValueFromSecureStore(getSecureStoreMutex(), "Kesta Proxy Username", "Username", userName) != 0) {
        log().logInfo(kComponent, "Failed to get proxy user name from local db in getProxyCredentialsFromLocalStore");
        return false;
    }
    if (getValueFromSecureStore(getSecureStoreMutex(), "Kesta Proxy Password", "Password", password) != 0) {
        log().logInfo(kComponent,
                      "Failed to get proxy userPassword from local db in getProxyCredentialsFromLocalStore");
        return false;
    }
    return true;
}

// An empty name is refused before anything is written, while an empty password is let through. The
// name goes first in a bridge call of its own, so false from the password write means the new name
// is already stored.
bool TEVLibHelper::setProxyCredentialsInLocalStore(const std::string& userName, const std::string& password) {
    if (userName.empty()) {
        log().logWarn(kComponent, "Invalid username to setProxyCredentialsInLocalStore");
        return false;
    }
    if (setValueInSecureStore(getSecureStoreMutex(), "Kesta Proxy Username", "Username", userName) != 0) {
        log().logWarn(kComponent, "Failed to set proxy username in rlq database in setProxyCredentialsInLocalStore");
        return false;
    }
    if (setValueInSecureStore(getSecureStoreMutex(), "Kesta Proxy Password", "Password", password) != 0) {
        log().logWarn(kComponent, "Failed to set proxy password in rlq database in setProxyCredentialsInLocalStore");
        return false;
    }
    return true;
}

bool TEVLibHelper::setProxyCredentialsForHTTPRequest(TEVRef ref, HTTPConnector& connector) {
    if (ref == 0) {
        log().logWarn(kComponent, "Invalid inRef to setProxyCredentialsForHTTPRequest");
        return false;
    }
    const std::shared_ptr<TEVLibData> session = sessionOf(ref);
    if (!session) {
        log().logWarn(kComponent, "Failed to obtain Shared Object from TEVRef in setProxyCredentialsForHTTPRequest");
        return false;
    }
    auto [user, password] = session->texts(std::array{SessionText::proxyUsername, SessionText::proxyPassword});
    // The name alone decides whether the session has credentials. A name with an empty password
    // goes to the connector as it stands, without a look at the store.
    if (user.empty()) {
        // The session takes the stored pair only whole, so a half-read store
        // does not stop later requests from reading it again.
        std::string storedUser, storedPassword;
        if (!getProxyCredentialsFromLocalStore(storedUser, storedPassword)) {
            log().logInfo(kComponent,
                          "Failed to get proxyCredentials from local store in setProxyCredentialsForHTTPRequest");
            return false;
        }
        // The pairs copy both strings into the session, so this call must stay ahead of the moves
        // below, which leave the stored strings with unspecified contents.
        session->setTexts(std::array{std::pair{SessionText::proxyUsername, storedUser},
                                     std::pair{SessionText::proxyPassword, storedPassword}});
        user = std::move(storedUser);
        password = std::move(storedPassword);
    }
    if (!connector.setHttpProxyCredentials(user, password)) {
        log().logInfo(kComponent, "Failed to set authproxy credentials in setProxyCredentialsForHTTPRequest");
        return false;
    }
    return true;
}

// True covers both a finished save and every case with nothing to save: results 190 and 191, no
// session, no wish to remember, or an unchanged pair. False is left for a remembered session
// without a user name and for a failed write.
bool TEVLibHelper::setProxyCredentialsInLocalStoreIfRequired(TEVRef ref, std::int32_t result) {
    // The credentials just failed or were missing.
    if (result == 190 || result == 191) return true;
    const std::shared_ptr<TEVLibData> session = sessionOf(ref);
    if (!session) return true;
    if (!session->rememberProxyCredentials()) {
        log().logInfo(kComponent, "user has not selected 'Remember Me', proxy data is not saved in local store");
        return true;
    }
    const auto [user, password] = session->texts(std::array{SessionText::proxyUsername, SessionText::proxyPassword});
    if (user.empty()) {
        log().logInfo(kComponent,
                      "empty userName, cannot set this in local store in setProxyCredentialsInLocalStoreIfRequired");
        return false;
    }
    std::string storedUser, storedPassword;
    // A failed read does not end the save, because on the first save there are no records to find
    // yet. The comparison below then sees a stored name that differs from the session's and the
    // pair is written.
    if (!getProxyCredentialsFromLocalStore(storedUser, storedPassword))
        log().logInfo(kComponent,
                      "Failed to get proxy credentials from local store in setProxyCredentialsInLocalStoreIfRequired");
    // Skips the write when both halves match. With "ann"/"old" stored and "ann"/"new" in the
    // session, the passwords differ and both records are written again.
    if (storedUser == user && storedPassword == password) return true;
    if (!setProxyCredentialsInLocalStore(user, password)) {
        log().logInfo(kComponent,
                      "Failed to set proxy credentials in local store in setProxyCredentialsInLocalStoreIfRequired");
        return false;
    }
    log().logInfo(kComponent, "Updated proxy credentials in local store in setProxyCredentialsInLocalStoreIfRequired");
    return true;
}
