// The files of the companion helper's "VORUInfo" documents in the temp folder.
// They carry device tokens in the clear.
#pragma once

#include <filesystem>
#include <string_view>

namespace kesta::vor::internal {

// Creates `target` with `bytes` as its content and owner-only access, whole
// when it appears under its name; an existing `target` is never replaced or
// reused. True when `target` holds the bytes; on failure nothing is left
// behind. The first call of a process sweeps the folder first
// (RemoveAbandonedHelperFiles()).
bool WriteHelperDocumentFile(const std::filesystem::path& target, std::string_view bytes);

// Removes from `folder` what processes that died there left: partial files of
// such writes, and documents older than any helper start takes to read them.
void RemoveAbandonedHelperFiles(const std::filesystem::path& folder);

}  // namespace kesta::vor::internal
