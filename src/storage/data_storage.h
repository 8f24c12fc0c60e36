// The lowest layer of the current generation's storage: named text values in
// the user's credential store (records split into numbered parts), the
// machine-wide device store, and one encrypted hidden file per resource for
// user-specific identity mode.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace kesta::vor::internal {

using StorageResult = std::uint32_t;
inline constexpr StorageResult kStorageSuccess = 0;
inline constexpr StorageResult kStorageFailure = 1;
inline constexpr StorageResult kStorageFileFailure = 4;  // VDI file, or no storage object
inline constexpr StorageResult kStorageInvalidArgument = 5;
inline constexpr StorageResult kStorageNotFound = 8;
inline constexpr StorageResult kStorageAccessDenied = 9;
inline constexpr StorageResult kStorageException = 10;

// Ordered (name, value) pairs stored beside a value.
using StorageAttributes = std::vector<std::pair<std::wstring, std::wstring>>;

class SecureStorage {
public:
    virtual StorageResult SaveToUserStorage(const std::wstring& target, const std::wstring& key,
                                            const std::wstring& data, const StorageAttributes* attributes) = 0;
    virtual StorageResult GetFromUserStorage(const std::wstring& target, const std::wstring& key, std::wstring& data,
                                             StorageAttributes* attributes) = 0;
    virtual StorageResult DeleteFromUserStorage(const std::wstring& target, const std::wstring& key,
                                                bool doDelete) = 0;
    virtual StorageResult SaveToDeviceStorage(const std::wstring& resource, const std::wstring& key,
                                              const std::wstring& data, const StorageAttributes* attributes) = 0;
    virtual StorageResult GetFromDeviceStorage(const std::wstring& resource, const std::wstring& key,
                                               std::wstring& data, StorageAttributes* attributes) = 0;
    virtual StorageResult DeleteFromDeviceStorage(const std::wstring& resource, const std::wstring& key,
                                                  bool doDelete) = 0;
    virtual ~SecureStorage() = default;
};

class DataStorage final : public SecureStorage {
public:
    // `persistence` 1: user-specific identity mode (credentials persist for the
    // enterprise); any other value: the local machine.
    explicit DataStorage(std::uint32_t persistence);

    StorageResult SaveToUserStorage(const std::wstring& target, const std::wstring& key, const std::wstring& data,
                                    const StorageAttributes* attributes) override;
    StorageResult GetFromUserStorage(const std::wstring& target, const std::wstring& key, std::wstring& data,
                                     StorageAttributes* attributes) override;
    StorageResult DeleteFromUserStorage(const std::wstring& target, const std::wstring& key, bool doDelete) override;
    StorageResult SaveToDeviceStorage(const std::wstring& resource, const std::wstring& key, const std::wstring& data,
                                      const StorageAttributes* attributes) override;
    StorageResult GetFromDeviceStorage(const std::wstring& resource, const std::wstring& key, std::wstring& data,
                                       StorageAttributes* attributes) override;
    StorageResult DeleteFromDeviceStorage(const std::wstring& resource, const std::wstring& key,
                                          bool doDelete) override;

    StorageResult SaveToVDIStorage(const std::wstring& resource, const std::wstring& key, const std::wstring& data);
    StorageResult GetFromVDIStorage(const std::wstring& resource, const std::wstring& key, std::wstring& data);
    StorageResult DeleteFromVDIStorage(const std::wstring& resource, const std::wstring& key);

    // Removes every credential whose target contains `text`.
    StorageResult DeleteCredentialsContaining(const std::wstring& text);

private:
    std::uint32_t persistence_;
};

std::unique_ptr<DataStorage> CreateDataStorage(std::uint32_t persistence);

}  // namespace kesta::vor::internal
