// Whether a file the library runs, loads or takes settings from can only have
// been put there by the user or an administrator.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace platform {

// Nothing when the file, and each folder above it up to the root, is owned by
// an administrator or the user and writable by nobody else (a folder with the
// sticky bit counts as safe above a folder of the user's own; a group whose
// only member is the owner writes no more than the owner does). The path is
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

// How a folder checked by untrustedFolderBecause is to be used.
enum class FolderUse {
    toKeepFilesIn,      // the folder holds the library's files itself
    toMakeOwnFolderIn,  // only a folder of the user's own is made in it, so it may be sticky
};

// Nothing when `folder` (its own name no link, unless only a folder is to be
// made in it) and every folder above it up to the root pass the rule above
// for folders: what is kept in it or read
// from it can only have been put there by the user or an administrator, and
// nobody else can swap it for a folder of theirs. Otherwise what failed.
std::optional<std::string> untrustedFolderBecause(const std::filesystem::path& folder,
                                                  FolderUse use = FolderUse::toKeepFilesIn);

}  // namespace platform
