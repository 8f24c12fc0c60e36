// The front end to the secure data storage: it knows every kind of stored
// record and where it lives, and keeps the user principal in the encrypted
// per-user file in user-specific identity mode. Each operation opens the
// storage, makes its calls and closes it again.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "core/environment.h"
#include "storage/data_storage.h"

namespace kesta::vor::internal {

class StorageManager {
public:
    // `userSpecificIdentity` keeps the principal in the per-user file and writes
    // credentials with enterprise persistence. The environment is the installed
    // configuration's, else the VOR_ENVIRONMENT override, else production.
    explicit StorageManager(bool userSpecificIdentity);
    // The same for a given environment.
    StorageManager(bool userSpecificIdentity, Environment environment);

    StorageResult GetProxyCredentials(std::wstring& user, std::wstring& password);

    StorageResult SaveUserProfile(const std::wstring& principal);
    StorageResult GetUserProfile(std::wstring& principal);
    StorageResult RemoveUserProfile();

    StorageResult SaveUserProfileInfo(const std::string& profile);
    StorageResult GetUserProfileInfo(std::string& profile);
    StorageResult RemoveUserProfileInfo();

    StorageResult RemoveUserOSInfo();
    StorageResult RemoveAppPrefetchedInfo();

    // Any named record of the credential store. The connection back-off records
    // of a server are kept under targets of their own (see BackoffRecordTarget).
    StorageResult GetStorageValue(const std::string& target, const std::string& key, std::string& value);
    StorageResult SaveStorageValue(const std::string& target, const std::string& key, const std::string& value);
    StorageResult DeleteStorageValue(const std::string& target, const std::string& key);

    Environment GetEnvironment() const { return environment_; }

    // Forgets the proxy credentials read earlier in this process.
    static void ClearProxyCacheForTesting();

private:
    std::unique_ptr<DataStorage> storage() const;

    std::uint32_t persistence_;
    Environment environment_ = kEnvironmentProduction;
};

void deleteStorageManager(StorageManager* manager);

}  // namespace kesta::vor::internal
