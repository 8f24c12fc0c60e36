/*
 * Sets and reads the calling thread's name, shortening long names from the front.
 */
#include "platform/thread_name.h"

#include <pthread.h>

#include "platform/unix/syscalls.h"

namespace platform {

bool setCurrentThreadName(std::string_view name) {
    if (name.size() > kMaxThreadNameLength) {
        // Keeps the tail: a name three bytes too long loses its first three.
        name.remove_prefix(name.size() - kMaxThreadNameLength);
        // Do not start inside a UTF-8 sequence.
        while (!name.empty() && (static_cast<unsigned char>(name.front()) & 0xC0) == 0x80) name.remove_prefix(1);
    }
    std::string text(name);
    // pthread functions return the error number rather than setting errno, so rc is what gets
    // mapped.
    if (int rc = ::pthread_setname_np(::pthread_self(), text.c_str()); rc != 0) {
        unix_sys::setLastErrorFromErrno(rc);
        return false;
    }
    return true;
}

std::string currentThreadName() {
    char buf[kMaxThreadNameLength + 1] = {};
    if (::pthread_getname_np(::pthread_self(), buf, sizeof buf) != 0) return {};
    return buf;
}

}  // namespace platform
