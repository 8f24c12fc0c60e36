/*
 * Maps each kind of record to its target and key and passes the request to a data storage opened
 * for that one call. The environment and persistence mode are fixed at construction and decide the
 * target names and where the principal is kept. Named records go through targetFor, so that
 * reading, saving and deleting agree on the target. Proxy credentials also pass through a cache
 * shared by all managers in the process, which GetProxyCredentials fills and SaveStorageValue
 * updates.
 */
#include "storage/storage_manager.h"

#include <mutex>

#include "core/text_conversion.h"
#include "core/vor_lib_factory.h"
#include "platform/no_destructor.h"
#include "storage/record_catalogue.h"

namespace kesta::vor::internal {
namespace {

// The proxy credentials read once per process, and kept current by saves.
struct ProxyCache {
    // Guards both strings. An empty user means that nothing is cached, whatever the password
    // holds.
    std::mutex lock;
    std::wstring user;
    std::wstring password;
};

// Never destroyed: a worker's store call may read it while the process exits.
ProxyCache& proxyCache() {
    static platform::NoDestructor<ProxyCache> cache;
    return cache.get();
}

std::wstring wide(const std::string& utf8) {
    std::wstring out;
    Utf8ToWide(utf8, out);
    return out;
}

std::string narrow(const std::wstring& text) {
    std::string out;
    WideToUtf8(text, out);
    return out;
}

// The key decides the form: target "host1" with key "Kesta FailureAttempts" becomes "host1 Kesta
// FailureAttempts", while with key "Username" it stays "host1".
std::wstring targetFor(const std::string& target, const std::string& key) {
    return wide(IsBackoffRecord(key) ? BackoffRecordTarget(target, key) : target);
}

}  // namespace

StorageManager::StorageManager(bool userSpecificIdentity) : persistence_(userSpecificIdentity ? 1 : 0) {
    if (const ApplicationConfig* config = VorLibFactory::GetInstance().GetApplicationConfig()) {
        environment_ = config->GetEnvironment();
    } else {
        Environment selected = kEnvironmentProduction;
        // The full qualification is needed because the member function GetEnvironment hides the
        // namespace function of the same name. The initial production value stands when no
        // override is found.
        kesta::vor::internal::GetEnvironment(selected);
        environment_ = selected;
    }
}

StorageManager::StorageManager(bool userSpecificIdentity, Environment environment)
    : persistence_(userSpecificIdentity ? 1 : 0), environment_(environment) {}

std::unique_ptr<DataStorage> StorageManager::storage() const { return CreateDataStorage(persistence_); }

// Answers from the cache when it holds a user name, otherwise reads both records. After a failure,
// user may already hold the stored name while password is not valid.
StorageResult StorageManager::GetProxyCredentials(std::wstring& user, std::wstring& password) {
    ProxyCache& cache = proxyCache();
    {
        // The lock covers only the copy and is released before the storage is opened, so a slow
        // read does not block other threads. Two threads may therefore both miss and both read the
        // records.
        std::lock_guard<std::mutex> guard(cache.lock);
        if (!cache.user.empty()) {
            user = cache.user;
            password = cache.password;
            return kStorageSuccess;
        }
    }
    auto store = storage();
    if (!store) return kStorageFileFailure;
    StorageResult result = store->GetFromUserStorage(kProxyUsernameTarget, kProxyUsernameKey, user, nullptr);
    if (result != kStorageSuccess) return result;
    result = store->GetFromUserStorage(kProxyPasswordTarget, kProxyPasswordKey, password, nullptr);
    // Only a pair read whole is cached; after a failed password read the next call goes to the
    // storage again.
    if (result == kStorageSuccess) {
        std::lock_guard<std::mutex> guard(cache.lock);
        cache.user = user;
        cache.password = password;
    }
    return result;
}

StorageResult StorageManager::SaveUserProfile(const std::wstring& principal) {
    if (principal.empty()) return kStorageInvalidArgument;
    auto store = storage();
    if (!store) return kStorageFileFailure;
    const std::wstring target = UserPrincipalTarget(environment_);
    // Mode 1 uses the VDI storage and mode 0 the user storage. Saving, reading and removing must
    // choose alike, or a principal saved by one would not be found by the others.
    return persistence_ == 1 ? store->SaveToVDIStorage(target, kUserPrincipalKey, principal)
                             : store->SaveToUserStorage(target, kUserPrincipalKey, principal, nullptr);
}

StorageResult StorageManager::GetUserProfile(std::wstring& principal) {
    auto store = storage();
    if (!store) return kStorageFileFailure;
    const std::wstring target = UserPrincipalTarget(environment_);
    return persistence_ == 1 ? store->GetFromVDIStorage(target, kUserPrincipalKey, principal)
                             : store->GetFromUserStorage(target, kUserPrincipalKey, principal, nullptr);
}

StorageResult StorageManager::RemoveUserProfile() {
    auto store = storage();
    if (!store) return kStorageFileFailure;
    const std::wstring target = UserPrincipalTarget(environment_);
    return persistence_ == 1 ? store->DeleteFromVDIStorage(target, kUserPrincipalKey)
                             : store->DeleteFromUserStorage(target, kUserPrincipalKey, true);
}

StorageResult StorageManager::SaveUserProfileInfo(const std::string& profile) {
    auto store = storage();
    if (!store) return kStorageFileFailure;
    // Unlike the principal, the profile information goes to the user storage in both modes.
    return store->SaveToUserStorage(ProfileInfoTarget(environment_), kProfileInfoKey, wide(profile), nullptr);
}

StorageResult StorageManager::GetUserProfileInfo(std::string& profile) {
    auto store = storage();
    if (!store) return kStorageFileFailure;
    std::wstring text;
    StorageResult result = store->GetFromUserStorage(ProfileInfoTarget(environment_), kProfileInfoKey, text, nullptr);
    // Assigned whatever the result, so a failed read replaces the caller's old text too.
    profile = narrow(text);
    return result;
}

StorageResult StorageManager::RemoveUserProfileInfo() {
    auto store = storage();
    if (!store) return kStorageFileFailure;
    return store->DeleteFromUserStorage(ProfileInfoTarget(environment_), kProfileInfoKey, true);
}

StorageResult StorageManager::RemoveUserOSInfo() {
    auto store = storage();
    if (!store) return kStorageFileFailure;
    return store->DeleteFromUserStorage(kUserOsInfoTarget, kUserOsInfoKey, true);
}

StorageResult StorageManager::RemoveAppPrefetchedInfo() {
    auto store = storage();
    if (!store) return kStorageFileFailure;
    // Prefetched records are matched by the text their targets contain, so their full names need
    // not be known here.
    return store->DeleteCredentialsContaining(AppPrefetchedInfoText(environment_));
}

StorageResult StorageManager::GetStorageValue(const std::string& target, const std::string& key,
                                              std::string& value) {
    auto store = storage();
    if (!store) return kStorageFileFailure;
    std::wstring text;
    StorageResult result = store->GetFromUserStorage(targetFor(target, key), wide(key), text, nullptr);
    value = narrow(text);
    return result;
}

StorageResult StorageManager::SaveStorageValue(const std::string& target, const std::string& key,
                                               const std::string& value) {
    auto store = storage();
    if (!store) return kStorageFileFailure;
    const std::wstring wideTarget = targetFor(target, key);
    const std::wstring wideValue = wide(value);
    StorageResult result = store->SaveToUserStorage(wideTarget, wide(key), wideValue, nullptr);
    if (result == kStorageSuccess) {
        // A changed proxy credential is used at once, not after a restart.
        ProxyCache& cache = proxyCache();
        std::lock_guard<std::mutex> guard(cache.lock);
        // An empty cache is left empty. Storing a lone user name in it would make the pair look
        // loaded, and GetProxyCredentials would return it with an empty password. When the bridge
        // saves name and password into an empty cache, the next read fetches both from the
        // storage.
        if (!cache.user.empty()) {
            // Target and key must both match, so another record under the same target does not
            // change the cached name.
            if (wideTarget == kProxyUsernameTarget && key == "Username") cache.user = wideValue;
            if (wideTarget == kProxyPasswordTarget && key == "Password") cache.password = wideValue;
        }
    }
    return result;
}

StorageResult StorageManager::DeleteStorageValue(const std::string& target, const std::string& key) {
    auto store = storage();
    if (!store) return kStorageFileFailure;
    // Goes through targetFor like the save, so deleting one back-off record of a server leaves its
    // other two in place.
    return store->DeleteFromUserStorage(targetFor(target, key), wide(key), true);
}

void StorageManager::ClearProxyCacheForTesting() {
    ProxyCache& cache = proxyCache();
    std::lock_guard<std::mutex> guard(cache.lock);
    cache.user.clear();
    cache.password.clear();
}

// The manager must have been created with new and have no other owner; null is accepted and does
// nothing.
void deleteStorageManager(StorageManager* manager) { std::default_delete<StorageManager>()(manager); }

}  // namespace kesta::vor::internal
