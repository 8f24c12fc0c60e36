// Whether a file the library runs, loads or takes settings from can only have
// been put there by the user or an administrator.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace platform {

// Nothing when the file, and each folder above it up to the root, is owned by
// an administrator or the user and writable by nobody else (a folder with the
// sticky bit counts as safe above a folder of the user's own). The path is
// resolved as the kernel resolves it on opening (a link where it is met, ".."
// from where that led); each link met must pass the same check where it lies,
// and the file checked is the one it resolves to. Otherwise what failed, for
// a log line.
//
// Open, start or load `resolved` (empty unless trusted), never `file`: what
// `file` names may change after the check, what was checked may not.
std::optional<std::string> untrustedBecause(const std::filesystem::path& file, std::filesystem::path& resolved);
// The same check, for asking only.
std::optional<std::string> untrustedBecause(const std::filesystem::path& file);

}  // namespace platform
