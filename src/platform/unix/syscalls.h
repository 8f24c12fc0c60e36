// The system calls the Unix platform layer makes, reached through one table so
// tests can replace an entry to inject a fault (a short write, a failed rename)
// and restore it afterwards.
#pragma once

#include <pwd.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/utsname.h>

namespace platform::unix_sys {

struct SysCalls {
    int (*open)(const char* path, int flags, mode_t mode);
    int (*close)(int fd);
    ssize_t (*read)(int fd, void* buf, size_t count);
    ssize_t (*pread)(int fd, void* buf, size_t count, off_t offset);
    ssize_t (*pwrite)(int fd, const void* buf, size_t count, off_t offset);
    ssize_t (*write)(int fd, const void* buf, size_t count);
    off_t (*lseek)(int fd, off_t offset, int whence);
    int (*fstat)(int fd, struct stat* st);
    int (*lstat)(const char* path, struct stat* st);
    int (*ftruncate)(int fd, off_t length);
    int (*fsync)(int fd);
    int (*rename_noreplace)(const char* from, const char* to);
    int (*mkdir)(const char* path, mode_t mode);
    int (*unlink)(const char* path);
    int (*flock)(int fd, int operation);
    // User and machine facts.
    int (*getpwuid_r)(uid_t uid, struct passwd* pwd, char* buf, size_t size, struct passwd** result);
    int (*uname)(struct utsname* name);
    int (*unlinkat)(int dirfd, const char* path, int flags);
};

// The table in force. Entries may be replaced by tests; resetSysCalls() restores them.
SysCalls& sysCalls();
void resetSysCalls();

// Maps an errno value to the layer's error numbers and records it as the
// thread's last error.
void setLastErrorFromErrno(int err);

}  // namespace platform::unix_sys
