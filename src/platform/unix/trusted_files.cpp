#include "platform/trusted_files.h"

#include <cstdlib>
#include <memory>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace platform {
namespace {

namespace fs = std::filesystem;

bool trustedOwner(uid_t owner) { return owner == 0 || owner == ::geteuid(); }

std::string problem(const fs::path& p, const char* what) { return p.native() + " " + what; }

// Checks `file` and every folder above it without following links. A link met
// on the way must be the user's or an administrator's; where it leads is
// checked on the resolved path.
std::optional<std::string> checkChain(const fs::path& file) {
    struct stat st {};
    if (::lstat(file.c_str(), &st) != 0) return problem(file, "cannot be examined");
    if (!trustedOwner(st.st_uid)) return problem(file, "is owned by another user");
    if (!S_ISLNK(st.st_mode)) {
        if (!S_ISREG(st.st_mode)) return problem(file, "is not a regular file");
        if (st.st_mode & (S_IWGRP | S_IWOTH)) return problem(file, "is writable by group or others");
    }
    bool aboveOwnFolder = false;
    for (fs::path folder = file.parent_path();; folder = folder.parent_path()) {
        if (::lstat(folder.c_str(), &st) != 0) return problem(folder, "cannot be examined");
        if (!trustedOwner(st.st_uid)) return problem(folder, "is owned by another user");
        if (!S_ISLNK(st.st_mode)) {
            if (!S_ISDIR(st.st_mode)) return problem(folder, "is not a folder");
            // Others may add to a sticky folder such as /tmp but never replace
            // what is ours in it.
            const bool sticky = (st.st_mode & S_ISVTX) != 0;
            if ((st.st_mode & (S_IWGRP | S_IWOTH)) && !(sticky && aboveOwnFolder))
                return problem(folder, "is writable by group or others");
        }
        aboveOwnFolder = true;
        if (!folder.has_relative_path()) break;
    }
    return std::nullopt;
}

}  // namespace

std::optional<std::string> untrustedBecause(const fs::path& file) {
    std::error_code ec;
    const fs::path given = fs::absolute(file, ec).lexically_normal();
    if (ec || !given.has_filename()) return problem(file, "cannot be examined");
    if (auto failed = checkChain(given)) return failed;
    const std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(given.c_str(), nullptr), &std::free);
    if (!resolved) return problem(given, "cannot be resolved");
    if (resolved.get() == given.native()) return std::nullopt;
    return checkChain(fs::path(resolved.get()));
}

}  // namespace platform
