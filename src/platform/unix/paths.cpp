#include "platform/paths.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

#include "platform/errors.h"
#include "platform/file.h"
#include "platform/unix/syscalls.h"

namespace platform {
namespace {

std::string env(const char* name) {
    const char* v = std::getenv(name);
    return (v && *v) ? std::string(v) : std::string();
}

fs::path homeFolder() {
    std::string home = env("HOME");
    if (!home.empty()) return home;
    if (const passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_dir) return pw->pw_dir;
    return "/";
}

// The folder as XDG_DATA_HOME's value and, without one, the home folder place it.
fs::path roamingFolder(std::string_view dataHome, const fs::path& home) {
    return dataHome.empty() ? home / ".local" / "share" : fs::path(dataHome);
}

bool makeDirectories(const fs::path& p, mode_t mode) {
    if (p.empty()) {
        setLastError(kErrorPathNotFound);
        return false;
    }
    if (isDirectory(p)) {
        setLastError(kErrorAlreadyExists);
        return true;
    }
    fs::path partial;
    for (const auto& part : p) {
        partial /= part;
        if (isDirectory(partial)) continue;
        if (unix_sys::sysCalls().mkdir(partial.c_str(), mode) != 0 && errno != EEXIST) {
            unix_sys::setLastErrorFromErrno(errno);
            return false;
        }
    }
    setLastError(kErrorSuccess);
    return isDirectory(p);
}

// A real folder (no link) of the user's whose mode grants none of `denied`.
bool isOwnFolderWithout(const fs::path& p, mode_t denied) {
    struct stat st {};
    return ::lstat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() && (st.st_mode & denied) == 0;
}

// `folder`, made owner-only when missing, while it passes isOwnFolderWithout;
// empty otherwise.
fs::path madeOwnFolderWithout(const fs::path& folder, mode_t denied) {
    if (!isDirectory(folder)) makeDirectories(folder, 0700);
    return isOwnFolderWithout(folder, denied) ? folder : fs::path();
}

// `folder` while it is the user's and closed to everyone else, so nothing is
// kept where others could reach it; empty otherwise.
fs::path checkedPrivateFolder(const fs::path& folder) { return madeOwnFolderWithout(folder, S_IRWXG | S_IRWXO); }

std::string uidText() { return std::to_string(::getuid()); }

// The shared /tmp is every user's; without TMPDIR the temp folder is one of
// the user's own in the cache folder.
fs::path privateTempFolder() {
    std::string cache = env("XDG_CACHE_HOME");
    const fs::path base = !cache.empty() && fs::path(cache).is_absolute() ? fs::path(cache) : homeFolder() / ".cache";
    return checkedPrivateFolder(base / "tevlib" / "tmp");
}

}  // namespace

fs::path tempFolder() {
    std::string t = env("TMPDIR");
    if (t.empty()) return privateTempFolder();
    // TMPDIR is used when others can neither add to it nor rename in it; one
    // not there yet is made the user's own. One others can write (such as
    // /tmp) holds a folder of the user's own.
    const fs::path unshared = madeOwnFolderWithout(fs::path(t), S_IWGRP | S_IWOTH);
    return !unshared.empty() ? unshared : checkedPrivateFolder(fs::path(t) / ("tevlib-" + uidText()));
}

fs::path roamingAppDataFolder() {
    std::string d = env("XDG_DATA_HOME");
    return roamingFolder(d, d.empty() ? homeFolder() : fs::path());
}

RoamingAppDataFile::RoamingAppDataFile(fs::path relative) : relative_(std::move(relative)) {}

fs::path RoamingAppDataFile::path() {
    const char* dataHome = std::getenv("XDG_DATA_HOME");
    const char* home = std::getenv("HOME");
    const std::string_view d = dataHome ? dataHome : "";
    const std::string_view h = home ? home : "";
    // Without either variable the folder comes from the user database: not kept.
    if (d.empty() && h.empty()) return roamingAppDataFolder() / relative_;
    std::lock_guard<std::mutex> guard(lock_);
    // HOME places the folder only while XDG_DATA_HOME is unset or empty.
    if (!built_ || d != dataHome_ || (d.empty() && h != home_)) {
        path_ = roamingFolder(d, d.empty() ? fs::path(h) : fs::path()) / relative_;
        dataHome_ = d;
        home_ = d.empty() ? std::string(h) : std::string();
        built_ = true;
    }
    return path_;
}

fs::path machineRoot() {
    std::string r = env("TEVLIB_MACHINE_ROOT");
    return r.empty() ? fs::path("/var/lib/tevlib") : fs::path(r);
}

fs::path commonProgramFilesX86Folder() { return machineRoot() / "CommonFilesX86"; }
fs::path programDataFolder() { return machineRoot() / "ProgramData"; }

fs::path userNamedObjectFolder() {
    std::string run = env("XDG_RUNTIME_DIR");
    fs::path base = run.empty() ? tempFolder() : fs::path(run);
    if (base.empty()) return fs::path();
    return checkedPrivateFolder(base / ("tevlib-named-" + uidText()));
}

fs::path machineNamedObjectFolder() { return machineRoot() / "named"; }

bool fileExists(const fs::path& p) {
    std::error_code ec;
    return fs::exists(p, ec);
}

bool isDirectory(const fs::path& p) {
    std::error_code ec;
    return fs::is_directory(p, ec);
}

bool isFileSpec(const fs::path& p) {
    return !p.empty() && p.native().find('/') == std::string::npos;
}

bool createDirectories(const fs::path& p) { return makeDirectories(p, 0777); }
bool createPrivateDirectories(const fs::path& p) { return makeDirectories(p, 0700); }

bool moveFileNoReplace(const fs::path& from, const fs::path& to) {
    if (unix_sys::sysCalls().rename_noreplace(from.c_str(), to.c_str()) != 0) {
        unix_sys::setLastErrorFromErrno(errno);
        return false;
    }
    return true;
}

bool deleteFile(const fs::path& p) {
    if (unix_sys::sysCalls().unlink(p.c_str()) != 0) {
        unix_sys::setLastErrorFromErrno(errno);
        return false;
    }
    return true;
}

bool replaceFile(const fs::path& from, const fs::path& to) {
    if (std::rename(from.c_str(), to.c_str()) != 0) {
        unix_sys::setLastErrorFromErrno(errno);
        return false;
    }
    return true;
}

bool syncFolder(const fs::path& p) {
    const int fd = unix_sys::sysCalls().open(p.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
    if (fd < 0) {
        unix_sys::setLastErrorFromErrno(errno);
        return false;
    }
    const bool synced = unix_sys::sysCalls().fsync(fd) == 0;
    if (!synced) unix_sys::setLastErrorFromErrno(errno);
    unix_sys::sysCalls().close(fd);
    return synced;
}

void removeFilesUnchangedFor(const fs::path& folder, std::chrono::seconds age,
                             const std::function<bool(std::string_view name)>& named,
                             const std::function<bool(const fs::path&)>& confirm) {
    const auto before = std::chrono::duration_cast<std::chrono::nanoseconds>(
                            (std::chrono::system_clock::now() - age).time_since_epoch())
                            .count();
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(folder, ec)) {
        if (!named(entry.path().filename().native())) continue;
        const auto version = fileVersion(entry.path(), false);
        if (version && version->modifiedNanos < before && (!confirm || confirm(entry.path()))) deleteFile(entry.path());
    }
}

std::string pathToUtf8(const fs::path& p) { return p.native(); }
fs::path pathFromUtf8(const std::string& s) { return fs::path(s); }

}  // namespace platform
