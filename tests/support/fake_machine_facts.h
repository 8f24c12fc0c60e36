// Stand-ins for the system calls behind the machine facts, for tests that
// replace entries of the syscall table.
#pragma once

#include <cerrno>
#include <cstring>
#include <pwd.h>
#include <sys/utsname.h>

namespace testsupport {

inline int unameX86(struct utsname* u) {
    std::memset(u, 0, sizeof *u);
    std::strcpy(u->machine, "x86_64");
    std::strcpy(u->release, "6.1.0-18-amd64");
    return 0;
}

inline int unameFails(struct utsname*) {
    errno = EFAULT;
    return -1;
}

inline int userAlice(uid_t, struct passwd* pw, char* buf, size_t, struct passwd** result) {
    std::strcpy(buf, "alice");
    pw->pw_name = buf;
    *result = pw;
    return 0;
}

inline int noSuchUser(uid_t, struct passwd*, char*, size_t, struct passwd** result) {
    *result = nullptr;
    return 0;
}

}  // namespace testsupport
