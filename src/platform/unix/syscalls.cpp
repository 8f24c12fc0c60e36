#include "platform/unix/syscalls.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/utsname.h>
#include <unistd.h>

#include "platform/errors.h"

namespace platform::unix_sys {
namespace {

// O_CLOEXEC is added to every open, so descriptors do not leak into programs started by exec.
int sysOpen(const char* path, int flags, mode_t mode) { return ::open(path, flags | O_CLOEXEC, mode); }

int sysRenameNoReplace(const char* from, const char* to) {
    int rc = ::renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE);
    // Only an unsupported flag or call takes the fallback; EEXIST is returned as it is.
    if (rc != 0 && (errno == EINVAL || errno == ENOSYS)) {
        // File systems without RENAME_NOREPLACE: link then unlink gives the same
        // refusal when the target exists.
        if (::link(from, to) != 0) return -1;
        return ::unlink(from);
    }
    return rc;
}

SysCalls defaults() {
    return SysCalls{
        &sysOpen, &::close, &::read, &::pread, &::pwrite, &::write, &::lseek, &::fstat, &::lstat, &::ftruncate,
        &::fsync, &sysRenameNoReplace, &::mkdir, &::unlink, &::flock, &::getpwuid_r, &::uname, &::unlinkat,
    };
}

SysCalls table = defaults();

}  // namespace

SysCalls& sysCalls() { return table; }
void resetSysCalls() { table = defaults(); }

void setLastErrorFromErrno(int err) {
    ErrorCode code = kErrorGenFailure;
    switch (err) {
        case 0: code = kErrorSuccess; break;
        case ENOENT: code = kErrorFileNotFound; break;
        case ENOTDIR: code = kErrorPathNotFound; break;
        case EACCES:
        case EPERM:
        case EROFS: code = kErrorAccessDenied; break;
        case EEXIST: code = kErrorAlreadyExists; break;
        case EBADF: code = kErrorInvalidHandle; break;
        case ENOMEM: code = kErrorNotEnoughMemory; break;
        case ENOSPC: code = kErrorDiskFull; break;
        case ENAMETOOLONG: code = kErrorFilenameTooLong; break;
        case EINVAL: code = kErrorInvalidParameter; break;
        case EIO: code = kErrorWriteFault; break;
        // A non-blocking flock reports this while another holder has the lock.
        case EWOULDBLOCK: code = kErrorSharingViolation; break;
        default: break;
    }
    setLastError(code);
}

}  // namespace platform::unix_sys
