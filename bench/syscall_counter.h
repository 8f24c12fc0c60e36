// Counts the system calls this process makes while some work runs, without
// perf or strace: a child process traces every thread of this one through
// ptrace, as any user may trace a process of their own. Threads whose name is
// `excluded` when they end (or when counting stops) are not counted.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/ptrace.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace bench {

// Bounds the index into the counts; the tracer skips any call number of 512 or above instead of
// writing past the array.
constexpr std::size_t kSyscallNumbers = 512;
using SyscallCounts = std::array<long, kSyscallNumbers>;

namespace detail {

// Set by the SIGUSR1 handler in the tracer and polled by its counting loop; volatile sig_atomic_t
// is a type a handler may write.
inline volatile sig_atomic_t stopTracing = 0;

// Empty when the name can't be read. The kernel ends the name with a newline, which must go or the
// comparison with `excluded` would not match.
inline std::string threadName(pid_t process, pid_t thread) {
    const std::string path = "/proc/" + std::to_string(process) + "/task/" + std::to_string(thread) + "/comm";
    char name[64] = {};
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return {};
    const ssize_t got = ::read(fd, name, sizeof name - 1);
    ::close(fd);
    std::string text(name, got > 0 ? static_cast<std::size_t>(got) : 0);
    while (!text.empty() && text.back() == '\n') text.pop_back();
    return text;
}

// The error_code overload turns a task folder that can't be opened into an empty list instead of
// an exception.
inline std::vector<pid_t> threadsOf(pid_t process) {
    std::vector<pid_t> threads;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/" + std::to_string(process) + "/task", ec))
        threads.push_back(static_cast<pid_t>(std::stol(entry.path().filename().string())));
    return threads;
}

// The tracer, in the child: attaches to every thread of `process`, counts
// syscall entries until SIGUSR1, detaches and writes the counts to `out`.
[[noreturn]] inline void trace(pid_t process, int ready, int out, const std::string& excluded) {
    struct sigaction stop {};
    stop.sa_handler = [](int) { stopTracing = 1; };
    ::sigaction(SIGUSR1, &stop, nullptr);  // no SA_RESTART: the wait is interrupted
    // A blocked signal stays blocked across fork, so without this a caller that blocks SIGUSR1
    // would leave the tracer counting with no way to stop it.
    sigset_t usr1;
    sigemptyset(&usr1);
    sigaddset(&usr1, SIGUSR1);
    ::sigprocmask(SIG_UNBLOCK, &usr1, nullptr);
    std::map<pid_t, SyscallCounts> live;
    SyscallCounts counted{};
    // The first option marks syscall stops with bit 0x80, the second attaches new threads by
    // itself, and the third stops a thread just before it ends, while its name can still be read.
    const long options = PTRACE_O_TRACESYSGOOD | PTRACE_O_TRACECLONE | PTRACE_O_TRACEEXIT;
    // Threads may start between the listing and the attaching, so the list is read again until a
    // pass attaches none.
    for (bool added = true; added;) {
        added = false;
        for (pid_t t : threadsOf(process)) {
            // Seizing leaves the thread running. The interrupt below brings it to a first stop,
            // from which the counting loop resumes it with PTRACE_SYSCALL. A thread already
            // attached through its creator fails here and enters `live` at its first stop.
            if (live.count(t) || ::ptrace(PTRACE_SEIZE, t, nullptr, reinterpret_cast<void*>(options)) != 0) continue;
            ::ptrace(PTRACE_INTERRUPT, t, nullptr, nullptr);
            live[t] = SyscallCounts{};
            added = true;
        }
    }
    // The parent waits for this byte before it runs the work; 'n' makes it skip the work.
    const char go = live.empty() ? 'n' : 'y';
    (void)!::write(ready, &go, 1);
    // Adds a thread's counts to the total unless its name at this moment is the excluded one.
    const auto fold = [&](pid_t t) {
        auto found = live.find(t);
        if (found == live.end()) return;
        if (threadName(process, t) != excluded)
            for (std::size_t i = 0; i < kSyscallNumbers; ++i) counted[i] += found->second[i];
        // Zeroed so that a second fold adds nothing: a thread folded at its exit event stays in
        // `live` until its end is reported, and counting may stop in between.
        found->second = SyscallCounts{};
    };
    while (!stopTracing) {
        int status = 0;
        // __WALL also reports threads made by clone, which a plain wait would leave out.
        const pid_t t = ::waitpid(-1, &status, __WALL);
        if (t < 0) {
            // After an interruption the loop condition looks at stopTracing again; any other
            // failure, such as no thread left to trace, ends the counting.
            if (errno == EINTR) continue;
            break;
        }
        if (WIFEXITED(status) || WIFSIGNALED(status)) {
            live.erase(t);
            continue;
        }
        if (!WIFSTOPPED(status)) continue;
        live.try_emplace(t);  // a new thread, traced from its start
        const int signal = WSTOPSIG(status);
        // Ptrace events sit above the low 16 bits of the status; zero there means a syscall stop
        // or a plain signal.
        const int event = status >> 16;
        int deliver = 0;
        // SIGTRAP is 5, so a syscall stop shows as 0x85, distinct from a real SIGTRAP. It comes on
        // entry and again on exit, and only the entry is counted, so a call counts once.
        if (signal == (SIGTRAP | 0x80)) {
            __ptrace_syscall_info info{};
            if (::ptrace(PTRACE_GET_SYSCALL_INFO, t, reinterpret_cast<void*>(sizeof info), &info) > 0 &&
                info.op == PTRACE_SYSCALL_INFO_ENTRY && info.entry.nr < kSyscallNumbers)
                ++live[t][info.entry.nr];
        } else if (event == PTRACE_EVENT_EXIT) {
            fold(t);
        } else if (event == 0 && signal != SIGTRAP) {
            deliver = signal;  // a signal for the thread itself
        }
        ::ptrace(PTRACE_SYSCALL, t, nullptr, reinterpret_cast<void*>(static_cast<long>(deliver)));
    }
    // Threads still alive have had no exit event, so they are folded here; calls they make from
    // now on are not counted.
    for (auto& [t, counts] : live) {
        fold(t);
        ::ptrace(PTRACE_INTERRUPT, t, nullptr, nullptr);
    }
    // Each thread stops for the interrupt (or has a stop pending); detached there.
    for (std::size_t pending = live.size(); pending > 0;) {
        int status = 0;
        const pid_t t = ::waitpid(-1, &status, __WALL);
        if (t < 0) {
            if (errno == EINTR) continue;
            break;
        }
        // A thread outside `live` was not counted in `pending`, so its report must not lower it.
        if (!live.count(t)) continue;
        if (WIFSTOPPED(status)) {
            const int signal = WSTOPSIG(status);
            // A signal meant for the thread itself goes along with the detach, or it would be
            // lost; stops caused by tracing pass 0.
            const bool ownSignal = (status >> 16) == 0 && signal != SIGTRAP && signal != (SIGTRAP | 0x80);
            // When the detach fails the thread stays pending, and a later report, such as its end,
            // settles it.
            if (::ptrace(PTRACE_DETACH, t, nullptr, reinterpret_cast<void*>(static_cast<long>(ownSignal ? signal : 0))) != 0)
                continue;
        }
        live.erase(t);
        --pending;
    }
    (void)!::write(out, counted.data(), sizeof counted);
    ::_exit(0);
}

}  // namespace detail

// The counts by syscall number of what `work` made, or nullopt when this
// process cannot be traced.
template <typename Work>
std::optional<SyscallCounts> countSyscalls(Work&& work, const std::string& excluded) {
    // `ready` carries the tracer's one-byte verdict, `out` the finished array. An empty result
    // because of a refused trace also means `work` was not run.
    int ready[2], out[2];
    if (::pipe2(ready, O_CLOEXEC) != 0) return std::nullopt;
    if (::pipe2(out, O_CLOEXEC) != 0) {
        ::close(ready[0]);
        ::close(ready[1]);
        return std::nullopt;
    }
    // Taken before the fork, since getpid in the child would give the tracer's own id.
    const pid_t self = ::getpid();
    const pid_t tracer = ::fork();
    if (tracer == 0) detail::trace(self, ready[1], out[1], excluded);
    std::optional<SyscallCounts> result;
    if (tracer > 0) {
        ::prctl(PR_SET_PTRACER, tracer, 0, 0, 0);  // where a security module limits tracing to ancestors
        char go = 'n';
        if (::read(ready[0], &go, 1) == 1 && go == 'y') {
            work();
            ::kill(tracer, SIGUSR1);
            SyscallCounts counts{};
            auto* at = reinterpret_cast<char*>(counts.data());
            std::size_t got = 0;
            // A pipe may hand over the array in pieces; a total short of the full size leaves the
            // result empty.
            for (ssize_t n; got < sizeof counts && (n = ::read(out[0], at + got, sizeof counts - got)) > 0;)
                got += static_cast<std::size_t>(n);
            if (got == sizeof counts) result = counts;
        }
        // Reaps the tracer, so that no zombie stays behind.
        int status = 0;
        ::waitpid(tracer, &status, 0);
    }
    for (int fd : {ready[0], ready[1], out[0], out[1]}) ::close(fd);
    return result;
}

// Names of the calls a grant makes most, for the report.
inline std::string syscallName(std::size_t nr) {
    // Keyed by the platform's SYS_ constants, so the names follow its numbering. A number outside
    // the table prints as itself, 511 as "#511".
    static const std::map<std::size_t, const char*> names = {
        {SYS_read, "read"},         {SYS_write, "write"},       {SYS_openat, "openat"},   {SYS_close, "close"},
        {SYS_newfstatat, "newfstatat"}, {SYS_fstat, "fstat"},   {SYS_lseek, "lseek"},     {SYS_mmap, "mmap"},
        {SYS_munmap, "munmap"},     {SYS_futex, "futex"},       {SYS_flock, "flock"},     {SYS_fcntl, "fcntl"},
        {SYS_readlink, "readlink"}, {SYS_gettid, "gettid"},     {SYS_getpid, "getpid"},   {SYS_pread64, "pread64"},
        {SYS_pwrite64, "pwrite64"}, {SYS_fdatasync, "fdatasync"}, {SYS_fsync, "fsync"},   {SYS_statx, "statx"},
        {SYS_stat, "stat"},         {SYS_lstat, "lstat"},       {SYS_poll, "poll"},       {SYS_ppoll, "ppoll"},
        {SYS_socket, "socket"},     {SYS_connect, "connect"},   {SYS_sendto, "sendto"},   {SYS_recvfrom, "recvfrom"},
        {SYS_clone3, "clone3"},     {SYS_clone, "clone"},       {SYS_madvise, "madvise"}, {SYS_mprotect, "mprotect"},
        {SYS_rt_sigprocmask, "rt_sigprocmask"}, {SYS_getrandom, "getrandom"}, {SYS_brk, "brk"},
        {SYS_access, "access"},     {SYS_getdents64, "getdents64"}, {SYS_unlink, "unlink"}, {SYS_rename, "rename"},
        {SYS_fchmod, "fchmod"},     {SYS_getuid, "getuid"},     {SYS_geteuid, "geteuid"}, {SYS_exit, "exit"},
        {SYS_set_robust_list, "set_robust_list"}, {SYS_rseq, "rseq"}, {SYS_sched_yield, "sched_yield"},
        {SYS_epoll_wait, "epoll_wait"}, {SYS_eventfd2, "eventfd2"}, {SYS_pipe2, "pipe2"}, {SYS_ioctl, "ioctl"},
        {SYS_setsockopt, "setsockopt"}, {SYS_getsockopt, "getsockopt"}, {SYS_getsockname, "getsockname"},
        {SYS_getpeername, "getpeername"}, {SYS_clock_nanosleep, "clock_nanosleep"}, {SYS_nanosleep, "nanosleep"},
        {SYS_prctl, "prctl"},       {SYS_sigaltstack, "sigaltstack"}, {SYS_fchown, "fchown"},
        {SYS_ftruncate, "ftruncate"}, {SYS_mkdir, "mkdir"},     {SYS_renameat2, "renameat2"}, {SYS_unlinkat, "unlinkat"},
    };
    auto found = names.find(nr);
    return found != names.end() ? found->second : "#" + std::to_string(nr);
}

}  // namespace bench
