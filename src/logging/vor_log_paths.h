// Wide-text path pieces the current file target needs for its log, marker
// and dated copy names.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

namespace kesta::vor::internal {

// Where the extension (its ".") of the path's last component begins, or npos.
std::size_t ExtensionStart(std::wstring_view path);
// The path with its extension replaced by `extension`, or given it when it has none.
std::wstring ReplaceExtension(std::wstring_view path, std::wstring_view extension);
// Drops the last component; false when there is no folder part to drop.
bool RemoveLastComponent(std::wstring& path);
// The native form of a wide path; empty when the text cannot be encoded.
std::filesystem::path NativeLogPath(std::wstring_view path);
bool LogFileExists(std::wstring_view path);

}  // namespace kesta::vor::internal
