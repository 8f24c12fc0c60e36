// Folders the library keeps its files in, and path helpers.
//
// Every folder relocates through the environment so a program (or a test) can
// move all of them under one root; see the README for the variables.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>

namespace platform {

namespace fs = std::filesystem;

// The user's temporary folder (log files, helper documents), the first of
// these that holds, made owner-only when missing and checked at each call:
// `TMPDIR` when it is a folder of the user's that nobody else can write;
// `$TMPDIR/tevlib-<uid>`, a folder of the user's own closed to everyone else;
// the same in the cache folder (`$XDG_CACHE_HOME/tevlib/tmp`). Each only when
// nobody else can write a folder above it (a sticky one may sit above a folder
// of the user's own), so nobody can swap it for one of theirs. Empty when none
// holds.
fs::path tempFolder();
// `folder`, made owner-only when missing, while it is a real folder that it
// and every folder above it are root's or the user's and nobody else can
// write (as untrustedFolderBecause() says); empty otherwise (lastError()
// kErrorAccessDenied). For the folders the library keeps its stores in.
fs::path unsharedFolder(const fs::path& folder);
// The user's roaming application data folder.
fs::path roamingAppDataFolder();

// A file in the roaming application data folder, kept from the last call and
// built again only when a variable that places that folder changed since: the
// folder then costs two lookups in the environment, not a path built anew.
// Safe to share between threads.
class RoamingAppDataFile {
public:
    explicit RoamingAppDataFile(fs::path relative);
    RoamingAppDataFile(const RoamingAppDataFile&) = delete;
    RoamingAppDataFile& operator=(const RoamingAppDataFile&) = delete;

    // roamingAppDataFolder() / relative, as the environment places it now.
    fs::path path();

private:
    std::mutex lock_;
    const fs::path relative_;
    bool built_ = false;
    std::string dataHome_;  // the variables `path_` was built from
    std::string home_;
    fs::path path_;
};
// The machine-wide root; the common program files (x86) and program data
// folders and the machine-wide stores live under it.
fs::path machineRoot();
fs::path commonProgramFilesX86Folder();
fs::path programDataFolder();
// Where named objects of the per-user ("Local\") scope keep their lock files:
// a folder of the user's own in XDG_RUNTIME_DIR or, when that one fails, in
// the temp folder, checked as the temp folder is; empty when none holds.
fs::path userNamedObjectFolder();
// Where machine-wide ("Global\") named objects keep theirs; used, as the
// user's folder is, only while unsharedFolder() takes it.
fs::path machineNamedObjectFolder();

bool fileExists(const fs::path& p);
bool isDirectory(const fs::path& p);
// True for a bare file name: no folder part.
bool isFileSpec(const fs::path& p);
// Creates the folder and its parents; true when it exists afterwards. When it
// was there already, lastError() is kErrorAlreadyExists.
bool createDirectories(const fs::path& p);
// Creates a folder, and its missing parents, only its owner can enter.
bool createPrivateDirectories(const fs::path& p);
// Renames `from` to `to`; fails (kErrorAlreadyExists) when `to` exists.
bool moveFileNoReplace(const fs::path& from, const fs::path& to);
bool deleteFile(const fs::path& p);
// Renames `from` to `to` as one step, replacing a file at `to`: a reader opens
// either the old file or the new one.
bool replaceFile(const fs::path& from, const fs::path& to);
// Brings the folder's entries (a rename into it, say) to the disk.
bool syncFolder(const fs::path& p);
// Removes the entries of `folder` whose names `named` takes and that nothing
// has changed for `age` (a link is looked at, not followed), each only when
// `confirm`, if given, agrees: what processes that ended left behind. Only
// inside a folder of the user's that passes untrustedFolderBecause(), opened
// once without following a link and worked in by its handle.
void removeFilesUnchangedFor(const fs::path& folder, std::chrono::seconds age,
                             const std::function<bool(std::string_view name)>& named,
                             const std::function<bool(const fs::path&)>& confirm = {});

// Native text of a path and back; paths are UTF-8 on every supported system.
std::string pathToUtf8(const fs::path& p);
fs::path pathFromUtf8(const std::string& s);

}  // namespace platform
