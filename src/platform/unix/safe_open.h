// The one way the Unix layer opens a file: never hanging on a FIFO or device
// planted in the file's place, and keeping the descriptor only when it names
// what the caller may use.
#pragma once

#include <filesystem>
#include <sys/stat.h>
#include <sys/types.h>

namespace platform::unix_sys {

enum class FileRule {
    regular,            // any regular file, reached through links or not
    ownRegularNoLink,   // a regular file of the user's own with one name, never through a link
};

// open(2) with `flags` and `mode`, checked on the handle: -1 and lastError()
// (kErrorAccessDenied for a file the rule refuses) on failure. The descriptor
// blocks as usual once it is known to be a regular file.
int openRegularFile(const std::filesystem::path& path, int flags, mode_t mode, FileRule rule);

// What `path` itself names (a link stays a link), examined on a handle that
// neither reads nor writes it: false and errno when nothing can be examined.
bool examineNoFollow(const std::filesystem::path& path, struct stat& st);

}  // namespace platform::unix_sys
