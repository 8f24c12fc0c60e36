/*
 * Gives the legacy components plain functions with integer results over the current generation's
 * managers. A caller gets the mutex from getSecureStoreMutex, whose first call installs the
 * configuration, and passes it to an operation, which locks it, asks the factory for a manager and
 * turns the outcome into a number. The managers live only for one call, so what lasts between
 * calls is the mutex, the factory's configuration and the stores themselves.
 */
#include "storage/secure_store_bridge.h"

#include <memory>

#include "core/application_config.h"
#include "core/environment.h"
#include "core/os_version.h"
#include "core/vor_lib_factory.h"
#include "platform/no_destructor.h"
#include "platform/user_protection.h"
#include "storage/storage_manager.h"
#include "storage/user_principal_manager.h"

using namespace kesta::vor::internal;

namespace {

// The bridge mutex; building it configures the current generation first.
struct SecureStoreLock {
    // Configuration comes before the mutex can be handed out, so no operation using it can build a
    // manager from an unconfigured factory.
    SecureStoreLock() { initializeSecureStoreLibrary(BridgeInitParams{}); }
    std::mutex mutex;
};

// Never destroyed: a worker may hold the bridge mutex while the process exits.
std::unique_ptr<SecureStoreLock>& lockSlot() {
    static platform::NoDestructor<std::unique_ptr<SecureStoreLock>> slot;
    return slot.get();
}

// The bridge mutex held for one operation, whose seals and openings share one
// look at the user's key file; a key file replaced is noticed by the next one.
class BridgeOperation {
public:
    explicit BridgeOperation(std::mutex* lock) : guard_(*lock) {}

private:
    // Member order matters here: the mutex is taken before the key scope opens, and the key scope
    // closes before the mutex is released, since members are destroyed in reverse order.
    std::lock_guard<std::mutex> guard_;
    platform::UserKeyScope key_;
};

std::unique_ptr<IUserPrincipalMgr> principalManager() {
    return VorLibFactory::GetInstance().CreateUserPrincipalManager();
}

std::unique_ptr<StorageManager> storageManager() { return VorLibFactory::GetInstance().CreateStorageManager(); }

}  // namespace

int initializeSecureStoreLibrary(const BridgeInitParams& params) {
    // Production stands unless GetEnvironment puts another value here. The result goes into the
    // application configuration, from which StorageManager later takes its environment.
    Environment environment = kEnvironmentProduction;
    kesta::vor::internal::GetEnvironment(environment);
    std::string osVersion;
    GetOsVersionString(osVersion);
    VorLibFactory& factory = VorLibFactory::GetInstance();
    factory.SetApplicationConfig(std::make_unique<ApplicationConfig>(params.clientId, params.clientSecret,
                                                                     params.scope, "1.10.5.63", "WINDOWS_64",
                                                                     osVersion, environment));
    factory.SetWorkflowConfig(std::make_unique<WorkflowConfig>(params.locale, "", ""));
    return 0;
}

std::mutex* getSecureStoreMutex() {
    static std::once_flag once;
    // The slot is filled only once the lock object is fully built, and an exception leaves the
    // flag unset. initializeSecureStoreLibrary runs inside this call, so it must not ask for the
    // bridge mutex itself, or it would wait on its own unfinished initialisation.
    std::call_once(once, [] { lockSlot() = std::make_unique<SecureStoreLock>(); });
    return &lockSlot()->mutex;
}

// The manager shares the key file's look only until it waits on the service.
int savePrincipalInSecureStore(std::mutex* lock, const std::string& deviceToken, const std::string& deviceId) {
    std::lock_guard<std::mutex> guard(*lock);
    auto manager = principalManager();
    return manager && manager->SaveUserPrincipal(deviceToken, deviceId) == kPrincipalSuccess ? 0 : 1;
}

int saveProfileInfoInSecureStore(std::mutex* lock, const std::string& profile, const std::string& key) {
    BridgeOperation operation(lock);
    auto manager = principalManager();
    return manager && manager->SaveProfileInfo(profile, key) == 0 ? 0 : 1;
}

int getProfileInfoFromSecureStore(std::mutex* lock, std::string& profile) {
    BridgeOperation operation(lock);
    auto manager = principalManager();
    // An empty profile counts as a failure even when the manager reports success. The argument may
    // still have been changed, so callers must go by the result.
    return manager && manager->GetProfileInfo(profile) == 0 && !profile.empty() ? 0 : 1;
}

int getPrincipalFromSecureStore(std::mutex* lock, std::string& deviceToken, std::string& deviceId) {
    BridgeOperation operation(lock);
    auto manager = principalManager();
    if (!manager) return 1;
    PrincipalStatus status = kPrincipalSuccess;
    auto principal = manager->GetUserPrincipal(status);
    // Both checks come before the first assignment, so the caller's strings change only when there
    // is a principal to copy from.
    if (status != kPrincipalSuccess || !principal) return 1;
    deviceToken = principal->deviceToken;
    deviceId = principal->plainIdentifier;
    return 0;
}

int removePrincipalFromSecureStore(std::mutex* lock, const std::string& deviceToken) {
    BridgeOperation operation(lock);
    auto manager = principalManager();
    auto storage = storageManager();
    // Both managers must exist before anything is removed; otherwise the principal could go while
    // its companion records stayed behind.
    if (!manager || !storage) return 1;
    PrincipalStatus status = kPrincipalSuccess;
    auto principal = manager->GetUserPrincipal(status);
    // The token must match the stored one, so a caller holding token "A" cannot remove a principal
    // since replaced by one with token "B". A principal that cannot be read also gives 3.
    if (status != kPrincipalSuccess || !principal || principal->deviceToken != deviceToken) return 3;
    manager->RemoveUserPrincipal();
    storage->RemoveUserOSInfo();
    storage->RemoveAppPrefetchedInfo();
    return 0;
}

int getValueFromSecureStore(std::mutex* lock, const std::string& target, const std::string& key, std::string& value) {
    BridgeOperation operation(lock);
    auto storage = storageManager();
    // The conditional applies to the whole test, so a missing manager and a failed read both give
    // 1. Once the storage has been opened, GetStorageValue assigns the value even when its read
    // fails, so do not rely on the old text surviving.
    return storage && storage->GetStorageValue(target, key, value) == kStorageSuccess ? 0 : 1;
}

int setValueInSecureStore(std::mutex* lock, const std::string& target, const std::string& key,
                          const std::string& value) {
    BridgeOperation operation(lock);
    auto storage = storageManager();
    return storage && storage->SaveStorageValue(target, key, value) == kStorageSuccess ? 0 : 1;
}

int deleteValueFromSecureStore(std::mutex* lock, const std::string& target, const std::string& key) {
    BridgeOperation operation(lock);
    auto storage = storageManager();
    return storage && storage->DeleteStorageValue(target, key) == kStorageSuccess ? 0 : 1;
}

int deleteProfileInfoFromSecureStore(std::mutex* lock) {
    BridgeOperation operation(lock);
    auto storage = storageManager();
    return storage && storage->RemoveUserProfileInfo() == kStorageSuccess ? 0 : 1;
}
