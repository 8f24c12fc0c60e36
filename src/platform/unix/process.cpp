#include "platform/process.h"

#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace platform {
namespace {

// Asked once per thread: every log line names its thread. The child of a
// fork() is a new thread on the forking one's copy, so it asks again.
thread_local std::uint32_t cachedThreadId = 0;

void forgetThreadId() { cachedThreadId = 0; }

}  // namespace

std::uint32_t currentProcessId() { return static_cast<std::uint32_t>(::getpid()); }

std::uint32_t currentThreadId() {
    if (cachedThreadId == 0) {
        static const bool forkWatched = ::pthread_atfork(nullptr, nullptr, &forgetThreadId) == 0;
        (void)forkWatched;
        cachedThreadId = static_cast<std::uint32_t>(::gettid());
    }
    return cachedThreadId;
}

}  // namespace platform
