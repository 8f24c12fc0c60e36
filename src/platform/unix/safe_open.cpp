#include "platform/unix/safe_open.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/errors.h"
#include "platform/unix/syscalls.h"

namespace platform::unix_sys {

int openRegularFile(const std::filesystem::path& path, int flags, mode_t mode, FileRule rule) {
    const bool ownOnly = rule == FileRule::ownRegularNoLink;
    // O_NONBLOCK keeps a planted FIFO from hanging the open.
    flags |= O_NONBLOCK;
    if (ownOnly) flags |= O_NOFOLLOW;
    const int fd = sysCalls().open(path.c_str(), flags, mode);
    if (fd < 0) {
        const int err = errno;
        setLastErrorFromErrno(err);
        if (err == ELOOP) setLastError(kErrorAccessDenied);
        return -1;
    }
    struct stat st {};
    // A second name of a file we write could be a link planted in another
    // user's folder, carrying what we write into their file.
    if (sysCalls().fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) ||
        (ownOnly && (st.st_uid != ::geteuid() || st.st_nlink != 1))) {
        sysCalls().close(fd);
        setLastError(kErrorAccessDenied);
        return -1;
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return fd;
}

bool examineNoFollow(const std::filesystem::path& path, struct stat& st) {
    // O_PATH opens neither a FIFO nor a device, and needs no right to read.
    const int fd = sysCalls().open(path.c_str(), O_PATH | O_NOFOLLOW, 0);
    if (fd < 0) return false;
    const bool examined = sysCalls().fstat(fd, &st) == 0;
    const int err = errno;
    sysCalls().close(fd);
    errno = err;
    return examined;
}

}  // namespace platform::unix_sys
