#include "platform/process_launch.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <system_error>
#include <thread>

#include "platform/errors.h"
#include "platform/unix/syscalls.h"

extern char** environ;

namespace platform {
namespace {

class SpawnAttributes {
public:
    SpawnAttributes() { ok_ = ::posix_spawnattr_init(&attr_) == 0; }
    ~SpawnAttributes() {
        if (ok_) ::posix_spawnattr_destroy(&attr_);
    }
    SpawnAttributes(const SpawnAttributes&) = delete;
    SpawnAttributes& operator=(const SpawnAttributes&) = delete;
    bool ok() const { return ok_; }
    posix_spawnattr_t* get() { return &attr_; }

private:
    posix_spawnattr_t attr_{};
    bool ok_ = false;
};

class SpawnFileActions {
public:
    SpawnFileActions() { ok_ = ::posix_spawn_file_actions_init(&actions_) == 0; }
    ~SpawnFileActions() {
        if (ok_) ::posix_spawn_file_actions_destroy(&actions_);
    }
    SpawnFileActions(const SpawnFileActions&) = delete;
    SpawnFileActions& operator=(const SpawnFileActions&) = delete;
    bool ok() const { return ok_; }
    posix_spawn_file_actions_t* get() { return &actions_; }

private:
    posix_spawn_file_actions_t actions_{};
    bool ok_ = false;
};

// A session of its own (no controlling terminal), a clean signal mask and
// default signal handling, whatever the calling thread had.
int prepareAttributes(SpawnAttributes& attr) {
    sigset_t none;
    sigset_t all;
    sigemptyset(&none);
    sigfillset(&all);
    if (int rc = ::posix_spawnattr_setflags(attr.get(), POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK |
                                                            POSIX_SPAWN_SETSIGDEF))
        return rc;
    if (int rc = ::posix_spawnattr_setsigmask(attr.get(), &none)) return rc;
    return ::posix_spawnattr_setsigdefault(attr.get(), &all);
}

// Standard input, output and error on /dev/null: the program gets no terminal
// and cannot write into the host's. Every other descriptor of the library is
// close-on-exec.
int prepareFileActions(SpawnFileActions& actions, const std::filesystem::path& workingFolder) {
    for (int fd : {0, 1, 2}) {
        if (int rc = ::posix_spawn_file_actions_addopen(actions.get(), fd, "/dev/null", fd == 0 ? O_RDONLY : O_WRONLY, 0))
            return rc;
    }
    if (!workingFolder.empty())
        return ::posix_spawn_file_actions_addchdir_np(actions.get(), workingFolder.c_str());
    return 0;
}

// The child's exit status is collected as soon as it ends so no finished
// helper lingers (the library is never unloaded, so the waiting thread's code stays).
void reapWhenDone(pid_t pid) {
    try {
        std::thread([pid] {
            while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
            }
        }).detach();
    } catch (const std::system_error&) {
        // No thread to spare: the exit status stays for the process to collect.
    }
}

}  // namespace

bool launchDetached(const std::filesystem::path& program, const std::vector<std::string>& arguments,
                    const std::filesystem::path& workingFolder) {
    if (program.empty()) {
        setLastError(kErrorInvalidParameter);
        return false;
    }
    SpawnAttributes attr;
    SpawnFileActions actions;
    if (!attr.ok() || !actions.ok()) {
        setLastError(kErrorNotEnoughMemory);
        return false;
    }
    if (int rc = prepareAttributes(attr); rc != 0) {
        unix_sys::setLastErrorFromErrno(rc);
        return false;
    }
    if (int rc = prepareFileActions(actions, workingFolder); rc != 0) {
        unix_sys::setLastErrorFromErrno(rc);
        return false;
    }
    std::vector<std::string> args;
    args.reserve(arguments.size() + 1);
    args.push_back(program.string());
    args.insert(args.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);

    pid_t pid = -1;
    // posix_spawn (not posix_spawnp): the path is used as given, never searched for.
    int rc = ::posix_spawn(&pid, program.c_str(), actions.get(), attr.get(), argv.data(), environ);
    if (rc != 0) {
        unix_sys::setLastErrorFromErrno(rc);
        return false;
    }
    reapWhenDone(pid);
    return true;
}

}  // namespace platform
