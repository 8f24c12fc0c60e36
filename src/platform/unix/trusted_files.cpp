#include "platform/trusted_files.h"

#include <cerrno>
#include <climits>
#include <deque>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <system_error>
#include <unistd.h>
#include <vector>

#include "platform/unix/private_group.h"

namespace platform {
namespace {

namespace fs = std::filesystem;

bool trustedOwner(uid_t owner) { return owner == 0 || owner == ::geteuid(); }

std::string problem(const fs::path& p, const char* what) { return p.native() + " " + what; }

// Whether `p` has an access ACL: its group bits are then the ACL's mask, the
// most that any named user or group besides the owning group may do. One that
// cannot be read counts as present.
bool hasAccessAcl(const fs::path& p) {
    if (::lgetxattr(p.c_str(), "system.posix_acl_access", nullptr, 0) >= 0) return true;
    return errno != ENODATA && errno != ENOTSUP;
}

// Whether someone other than the owner (or root) may write `p`, which `st`
// describes.
bool writableByOthers(const fs::path& p, const struct stat& st) {
    if (st.st_mode & S_IWOTH) return true;
    if (!(st.st_mode & S_IWGRP)) return false;
    return hasAccessAcl(p) || !unix_sys::groupOfOwnerOnly(st.st_gid, st.st_uid);
}

// Checks `folder` and every folder above it, without following links; a
// sticky folder passes above one already checked, or, with `stickyAtStart`,
// as `folder` itself.
std::optional<std::string> checkFolders(const fs::path& start, bool stickyAtStart) {
    struct stat st {};
    bool aboveOwnFolder = stickyAtStart;
    for (fs::path folder = start;; folder = folder.parent_path()) {
        if (::lstat(folder.c_str(), &st) != 0) return problem(folder, "cannot be examined");
        if (!trustedOwner(st.st_uid)) return problem(folder, "is owned by another user");
        if (!S_ISLNK(st.st_mode)) {
            if (!S_ISDIR(st.st_mode)) return problem(folder, "is not a folder");
            // Others may add to a sticky folder such as /tmp but never replace
            // what is ours in it.
            const bool sticky = (st.st_mode & S_ISVTX) != 0;
            if (!(sticky && aboveOwnFolder) && writableByOthers(folder, st))
                return problem(folder, "is writable by group or others");
        }
        aboveOwnFolder = true;
        if (!folder.has_relative_path()) break;
    }
    return std::nullopt;
}

// Checks `file` (a regular file, or a link met on the way, whose target is
// checked where it leads) and every folder above it, without following links.
std::optional<std::string> checkChain(const fs::path& file) {
    struct stat st {};
    if (::lstat(file.c_str(), &st) != 0) return problem(file, "cannot be examined");
    if (!trustedOwner(st.st_uid)) return problem(file, "is owned by another user");
    if (!S_ISLNK(st.st_mode)) {
        if (!S_ISREG(st.st_mode)) return problem(file, "is not a regular file");
        if (writableByOthers(file, st)) return problem(file, "is writable by group or others");
    }
    return checkFolders(file.parent_path(), false);
}

// Resolves `file` as the kernel does when it opens it: a link is followed
// where it is met, and ".." goes up from what was reached, never from the
// text. Every link met is checked where it lies; `resolved` has no link left.
std::optional<std::string> resolveAsOpened(const fs::path& file, fs::path& resolved) {
    constexpr int kMostLinks = 40;  // as the kernel allows
    std::error_code ec;
    fs::path at = file.is_absolute() ? fs::path("/") : fs::current_path(ec);
    if (ec) return problem(file, "cannot be examined");
    std::deque<fs::path> rest(file.begin(), file.end());
    for (int links = 0; !rest.empty();) {
        const fs::path part = std::move(rest.front());
        rest.pop_front();
        if (part.empty() || part == "." || part == "/") continue;
        if (part == "..") {
            at = at.parent_path();
            continue;
        }
        const fs::path next = at / part;
        struct stat st {};
        if (::lstat(next.c_str(), &st) != 0) return problem(next, "cannot be examined");
        if (!S_ISLNK(st.st_mode)) {
            at = next;
            continue;
        }
        if (++links > kMostLinks) return problem(file, "cannot be resolved");
        if (auto failed = checkChain(next)) return failed;
        std::vector<char> target(PATH_MAX);
        const ssize_t n = ::readlink(next.c_str(), target.data(), target.size());
        if (n <= 0 || static_cast<std::size_t>(n) >= target.size()) return problem(next, "cannot be resolved");
        const fs::path to(std::string(target.data(), static_cast<std::size_t>(n)));
        if (to.is_absolute()) at = "/";
        rest.insert(rest.begin(), to.begin(), to.end());
    }
    resolved = at;
    return std::nullopt;
}

}  // namespace

std::optional<std::string> untrustedBecause(const fs::path& file, fs::path& resolved) {
    resolved.clear();
    fs::path opened;
    if (file.empty()) return problem(file, "cannot be examined");
    if (auto failed = resolveAsOpened(file, opened)) return failed;
    if (auto failed = checkChain(opened)) return failed;
    resolved = std::move(opened);
    return std::nullopt;
}

std::optional<std::string> untrustedBecause(const fs::path& file) {
    fs::path resolved;
    return untrustedBecause(file, resolved);
}

std::optional<std::string> untrustedFolderBecause(const fs::path& folder, FolderUse use) {
    if (folder.empty()) return problem(folder, "cannot be examined");
    struct stat st {};
    if (::lstat(folder.c_str(), &st) != 0) return problem(folder, "cannot be examined");
    // Files are kept only in the folder itself, never through a link; a folder
    // made in one is made where the link leads, which is checked as it lies.
    if (S_ISLNK(st.st_mode) && use == FolderUse::toKeepFilesIn) return problem(folder, "is a link");
    fs::path opened;
    if (auto failed = resolveAsOpened(folder, opened)) return failed;
    return checkFolders(opened, use == FolderUse::toMakeOwnFolderIn);
}

}  // namespace platform
