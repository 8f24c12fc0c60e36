/*
 * Opens a file without blocking, then checks the open descriptor against the caller's rule and
 * hands it back in blocking mode.
 */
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
        // O_NOFOLLOW meets a link with ELOOP; it is reported like the other refusals.
        if (err == ELOOP) setLastError(kErrorAccessDenied);
        return -1;
    }
    struct stat st {};
    // Checked on the descriptor, not the path, so a file swapped in after the open cannot pass for
    // this one.
    if (sysCalls().fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || (ownOnly && st.st_uid != ::geteuid())) {
        sysCalls().close(fd);
        setLastError(kErrorAccessDenied);
        return -1;
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return fd;
}

}  // namespace platform::unix_sys
