// The device storage: values under "SOFTWARE\KESTA\<resource>" in the
// machine-wide key/value store.
#include "storage/data_storage.h"

#include "storage/data_storage_log.h"
#include "storage/registry_access.h"
#include "storage/storage_validators.h"

namespace kesta::vor::internal {
namespace {

// The trailing separator is needed because the resource name is appended directly: "app" gives
// "SOFTWARE\KESTA\app".
constexpr wchar_t kDeviceStorageRoot[] = L"SOFTWARE\\KESTA\\";

void logException(const char* operation) {
    if (AbstractLogger* log = DataStorageLogger()) log->Error("", "Exception thrown in %s", operation);
}

void logNotFound(const char* operation) {
    if (AbstractLogger* log = DataStorageLogger()) log->Warn("", "%s error data not found in storage.", operation);
}

}  // namespace

// Stores the value and its attributes side by side as named values of one key path, with the value
// itself named by key.
StorageResult DataStorage::SaveToDeviceStorage(const std::wstring& resource, const std::wstring& key,
                                               const std::wstring& data, const StorageAttributes* attributes) {
    try {
        if (!ValidateAttributes(attributes) || !ValidateDataResourceName(resource) || !ValidateDataKey(key) ||
            !ValidateRegistryDataLength(data))
            return kStorageInvalidArgument;
        const std::wstring keyPath = kDeviceStorageRoot + resource;
        // The validator has seen the bare resource name; it must also accept the longer path with
        // the root in front.
        if (!ValidateDataResourceName(keyPath)) return kStorageInvalidArgument;
        // Value and attributes go into one list, the value first, so that a single
        // RegistrySetValues call covers them all.
        StorageAttributes values{{key, data}};
        if (attributes) values.insert(values.end(), attributes->begin(), attributes->end());
        AbstractLogger* log = DataStorageLogger();
        if (log) log->Info("%d attributes specified", static_cast<int>(attributes ? attributes->size() : 0));
        // Missing rights get a result of their own, so a caller can tell them from the other
        // failures, which all end as kStorageFailure.
        switch (RegistrySetValues(keyPath, values)) {
            case kRegistrySuccess:
                return kStorageSuccess;
            case kRegistryAccessDenied:
                if (log) log->Error("", "%s error access denied on storage.", "SaveToDeviceStorage");
                return kStorageAccessDenied;
            default:
                return kStorageFailure;
        }
    } catch (...) {
        logException("SaveToDeviceStorage");
        return kStorageException;
    }
}

// Without attributes one value is queried by its name. With them the values of the key path are
// fetched into the caller's list and searched for key, whose own entry stays in that list.
StorageResult DataStorage::GetFromDeviceStorage(const std::wstring& resource, const std::wstring& key,
                                                std::wstring& data, StorageAttributes* attributes) {
    try {
        if (!ValidateDataResourceName(resource) || !ValidateDataKey(key)) return kStorageInvalidArgument;
        data.clear();
        const std::wstring keyPath = kDeviceStorageRoot + resource;
        if (!attributes) {
            if (RegistryGetValue(keyPath, key, data) == kRegistrySuccess) return kStorageSuccess;
            // Cleared again so that a not-found answer comes with empty data whatever the failed
            // call put there. Any registry failure on this path is reported as not found.
            data.clear();
            logNotFound("GetFromDeviceStorage");
            return kStorageNotFound;
        }
        RegistryGetAllValues(keyPath, *attributes);
        for (const auto& [name, value] : *attributes) {
            if (name == key) {
                data = value;
                return kStorageSuccess;
            }
        }
        logNotFound("GetFromDeviceStorage");
        return kStorageNotFound;
    } catch (...) {
        logException("GetFromDeviceStorage");
        return kStorageException;
    }
}

StorageResult DataStorage::DeleteFromDeviceStorage(const std::wstring& resource, const std::wstring& key,
                                                   bool doDelete) {
    try {
        if (!ValidateDataResourceName(resource) || !ValidateDataKey(key)) return kStorageInvalidArgument;
        if (!doDelete) return kStorageSuccess;
        // The deletion addresses the resource and not a single value, so attributes saved beside
        // the value go with it. Any failure is answered as not found.
        if (RegistryDeleteKey(kDeviceStorageRoot, resource) == kRegistrySuccess) return kStorageSuccess;
        logNotFound("DeleteFromDeviceStorage");
        return kStorageNotFound;
    } catch (...) {
        logException("DeleteFromDeviceStorage");
        return kStorageException;
    }
}

}  // namespace kesta::vor::internal
