// Argument checks of the secure data storage. Lengths count UTF-16 code units,
// as the stores count them. Each refusal is logged, naming the validator only.
#pragma once

#include <cstddef>
#include <string>

#include "storage/data_storage.h"

namespace kesta::vor::internal {

inline constexpr std::size_t kMaxStorageAttributes = 64;
inline constexpr std::size_t kMaxStorageAttributeLength = 256;
inline constexpr std::size_t kMaxResourceNameLength = 255;
inline constexpr std::size_t kMaxDataKeyLength = 513;
inline constexpr std::size_t kMaxCredMgrDataLength = 1220;
inline constexpr std::size_t kMaxRegistryDataLength = 2048;

// A null list, or at most 64 pairs whose names and values have at most 256 characters.
bool ValidateAttributes(const StorageAttributes* attributes);
// 1 to 255 characters.
bool ValidateDataResourceName(const std::wstring& name);
// 1 to 513 characters.
bool ValidateDataKey(const std::wstring& key);
// 1 to 1220 characters: a value that fits one credential part. Takes the
// value's length in UTF-16 code units, which its stored bytes already tell.
bool ValidateCredMgrDataLength(std::size_t utf16Length);
// 1 to 2048 characters.
bool ValidateRegistryDataLength(const std::wstring& data);

}  // namespace kesta::vor::internal
