// Whether a file the library runs, loads or takes settings from can only have
// been put there by the user or an administrator.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace platform {

// Nothing when the file, and each folder above it up to the root, is owned by
// an administrator or the user and writable by nobody else (a folder with the
// sticky bit counts as safe above a folder of the user's own); this holds for
// the path as given and for the file it resolves to. Otherwise what failed,
// for a log line.
std::optional<std::string> untrustedBecause(const std::filesystem::path& file);

}  // namespace platform
