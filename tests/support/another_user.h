// Playing another user of the machine: files given away to an unused account,
// and a child process, running as that account where the tests may, holding
// a lock on a file.
#pragma once

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <sys/file.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include "support/unique_fd.h"

namespace testsupport {

inline constexpr uid_t kOtherUser = 65534;

// The pid of a forked child that plays the other user, killed and collected
// when this ends.
class ForkedChild {
public:
    ForkedChild() = default;
    ~ForkedChild() {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGKILL);
        int status = 0;
        ::waitpid(pid_, &status, 0);
    }
    ForkedChild(const ForkedChild&) = delete;
    ForkedChild& operator=(const ForkedChild&) = delete;

    // Forks; true in the child.
    bool start() {
        pid_ = ::fork();
        return pid_ == 0;
    }

    bool started() const { return pid_ > 0; }

private:
    pid_t pid_ = -1;
};

// Gives `p` (a link itself, not its target) to the other user; false when the
// tests may not (they do not run as an administrator).
inline bool giveToOtherUser(const std::filesystem::path& p) {
    return ::geteuid() == 0 && ::lchown(p.c_str(), kOtherUser, kOtherUser) == 0;
}

// A child that takes flock(`operation`) on `file` and holds it for `hold` (or
// until this object ends it). With `asOtherUser`, an administrator's child
// becomes the other user before it takes the lock.
class LockHolder {
public:
    LockHolder(const std::filesystem::path& file, int operation, std::chrono::milliseconds hold, bool asOtherUser) {
        int ready[2];
        if (::pipe(ready) != 0) return;
        UniqueFd readEnd(ready[0]), writeEnd(ready[1]);
        if (child_.start()) {
            readEnd.reset();
            // Opened first: the test's root is closed to the other user.
            const int fd = ::open(file.c_str(), O_RDONLY | O_NONBLOCK);
            if (fd < 0) ::_exit(2);
            if (asOtherUser && ::geteuid() == 0 && (::setgid(kOtherUser) != 0 || ::setuid(kOtherUser) != 0)) ::_exit(3);
            if (::flock(fd, operation) != 0) ::_exit(4);
            const char yes = 1;
            if (::write(writeEnd.get(), &yes, 1) != 1) ::_exit(5);
            const auto ms = hold.count();
            timespec pause{static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1000000};
            while (::nanosleep(&pause, &pause) != 0) {
            }
            ::_exit(0);
        }
        writeEnd.reset();
        char got = 0;
        holding_ = child_.started() && ::read(readEnd.get(), &got, 1) == 1;
    }
    LockHolder(const LockHolder&) = delete;
    LockHolder& operator=(const LockHolder&) = delete;

    bool holding() const { return holding_; }

private:
    ForkedChild child_;
    bool holding_ = false;
};

}  // namespace testsupport
