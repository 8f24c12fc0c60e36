// Text values under keys of the machine-wide key/value store, the stand-in for
// the machine's registry. Each call opens the store and closes it again.
#pragma once

#include <string>

#include "storage/data_storage.h"

namespace kesta::vor::internal {

inline constexpr int kRegistrySuccess = 0;
inline constexpr int kRegistryFailure = 1;
inline constexpr int kRegistryAccessDenied = 2;
inline constexpr int kRegistryException = 4;

// The value's text up to its first NUL. 0 found; 1 key or value missing or
// unreadable; 4 exception.
int RegistryGetValue(const std::wstring& keyPath, const std::wstring& valueName, std::wstring& text);
// Appends every value of the key, in the store's order. 0, or 1 when the key
// cannot be read; 4 exception.
int RegistryGetAllValues(const std::wstring& keyPath, StorageAttributes& values);
// Creates the key when missing and sets the values in order, stopping at the
// first failure (values set before it stay). 0 all written; 1 failure; 2 the
// store refused access; 4 exception.
int RegistrySetValues(const std::wstring& keyPath, const StorageAttributes& values);
// Removes the subkey with its values and subkeys. 0 deleted; 1 failure.
int RegistryDeleteKey(const std::wstring& parentKeyPath, const std::wstring& subkey);

}  // namespace kesta::vor::internal
