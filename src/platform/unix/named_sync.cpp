// Named objects are lock files: flock() on a file in the scope's folder gives
// exclusion across processes, and the kernel drops the lock when its holder dies.
// Inside one process every handle of a name shares one gate (and one open file),
// since flock() does not exclude two threads using the same open file.
#include "platform/named_sync.h"

#include <cerrno>
#include <condition_variable>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <string>
#include <sys/file.h>
#include <thread>

#include "platform/errors.h"
#include "platform/no_destructor.h"
#include "platform/paths.h"
#include "platform/unix/named_object_path.h"
#include "platform/unix/safe_open.h"
#include "platform/unix/syscalls.h"

namespace platform {
namespace detail {

struct NamedObject {
    int fd = -1;
    std::mutex m;
    std::condition_variable cv;
    bool taken = false;
    std::thread::id owner;
    int depth = 0;

    ~NamedObject() {
        if (fd >= 0) unix_sys::sysCalls().close(fd);
    }
};

}  // namespace detail

namespace {

using detail::NamedObject;
using Clock = std::chrono::steady_clock;

std::optional<fs::path> lockFileFor(std::wstring_view name) { return unix_named::namedObjectFile(name, ".lock"); }

// Never destroyed: a worker may open or drop a named object during exit.
std::mutex& registryMutex() {
    static NoDestructor<std::mutex> m;
    return m.get();
}

std::map<fs::path, std::weak_ptr<NamedObject>>& registry() {
    static NoDestructor<std::map<fs::path, std::weak_ptr<NamedObject>>> r;
    return r.get();
}

enum class OpenHow { createOrOpen, existingOnly };

std::shared_ptr<NamedObject> openObject(std::wstring_view name, OpenHow how) {
    auto path = lockFileFor(name);
    if (!path) {
        setLastError(kErrorInvalidParameter);
        return nullptr;
    }
    std::lock_guard<std::mutex> guard(registryMutex());
    if (auto existing = registry()[*path].lock()) return existing;

    // Lock files, like every file of the user's, are the user's own regular
    // files, never reached through a link: a planted FIFO, link or file of
    // someone else's is not used, so it can neither hang nor hold the object.
    int fd;
    if (how == OpenHow::createOrOpen) {
        // The folder, made owner-only when missing, only while nobody else can swap it.
        if (unsharedFolder(path->parent_path()).empty()) return nullptr;
        fd = unix_sys::openRegularFile(*path, O_RDWR | O_CREAT, 0600, unix_sys::FileRule::ownRegularNoLink);
    } else {
        // Read access is enough for flock().
        fd = unix_sys::openRegularFile(*path, O_RDONLY, 0, unix_sys::FileRule::ownRegularNoLink);
    }
    if (fd < 0) return nullptr;
    auto object = std::make_shared<NamedObject>();
    object->fd = fd;
    registry()[*path] = object;
    setLastError(kErrorSuccess);
    return object;
}

// Takes the process-wide gate, then the lock file.
WaitResult acquire(NamedObject& o, Timeout timeout, bool recursive) {
    const auto deadline = timeout ? Clock::now() + *timeout : Clock::time_point::max();
    const auto me = std::this_thread::get_id();
    std::unique_lock<std::mutex> lock(o.m);
    if (recursive && o.taken && o.owner == me) {
        ++o.depth;
        return WaitResult::signaled;
    }
    if (timeout) {
        if (!o.cv.wait_until(lock, deadline, [&] { return !o.taken; })) return WaitResult::timeout;
    } else {
        o.cv.wait(lock, [&] { return !o.taken; });
    }
    o.taken = true;
    o.owner = me;
    o.depth = 1;
    lock.unlock();

    auto giveBack = [&o] {
        std::lock_guard<std::mutex> g(o.m);
        o.taken = false;
        o.depth = 0;
        o.cv.notify_one();
    };
    auto& sys = unix_sys::sysCalls();
    if (!timeout) {
        while (sys.flock(o.fd, LOCK_EX) != 0) {
            if (errno == EINTR) continue;
            unix_sys::setLastErrorFromErrno(errno);
            giveBack();
            return WaitResult::failed;
        }
        return WaitResult::signaled;
    }
    for (auto pause = std::chrono::microseconds(200);;) {
        if (sys.flock(o.fd, LOCK_EX | LOCK_NB) == 0) return WaitResult::signaled;
        if (errno != EWOULDBLOCK && errno != EINTR) {
            unix_sys::setLastErrorFromErrno(errno);
            giveBack();
            return WaitResult::failed;
        }
        if (Clock::now() >= deadline) {
            giveBack();
            return WaitResult::timeout;
        }
        std::this_thread::sleep_for(pause);
        pause = std::min(pause * 2, std::chrono::microseconds(5000));
    }
}

bool releaseObject(NamedObject& o, bool ownerOnly) {
    std::lock_guard<std::mutex> g(o.m);
    if (!o.taken || (ownerOnly && o.owner != std::this_thread::get_id())) {
        setLastError(kErrorInvalidHandle);
        return false;
    }
    if (--o.depth > 0) return true;
    unix_sys::sysCalls().flock(o.fd, LOCK_UN);
    o.taken = false;
    o.cv.notify_one();
    return true;
}

}  // namespace

NamedMutex::NamedMutex(std::shared_ptr<NamedObject> object) : object_(std::move(object)) {}
NamedMutex::~NamedMutex() = default;

std::unique_ptr<NamedMutex> NamedMutex::create(std::wstring_view name) {
    auto o = openObject(name, OpenHow::createOrOpen);
    return o ? std::make_unique<NamedMutex>(std::move(o)) : nullptr;
}

std::unique_ptr<NamedMutex> NamedMutex::openExisting(std::wstring_view name) {
    auto o = openObject(name, OpenHow::existingOnly);
    return o ? std::make_unique<NamedMutex>(std::move(o)) : nullptr;
}

WaitResult NamedMutex::wait(Timeout timeout) { return acquire(*object_, timeout, true); }
bool NamedMutex::release() { return releaseObject(*object_, true); }

NamedSemaphore::NamedSemaphore(std::shared_ptr<NamedObject> object) : object_(std::move(object)) {}
NamedSemaphore::~NamedSemaphore() = default;

std::unique_ptr<NamedSemaphore> NamedSemaphore::create(std::wstring_view name) {
    auto o = openObject(name, OpenHow::createOrOpen);
    return o ? std::make_unique<NamedSemaphore>(std::move(o)) : nullptr;
}

WaitResult NamedSemaphore::wait(Timeout timeout) { return acquire(*object_, timeout, false); }
bool NamedSemaphore::release() { return releaseObject(*object_, false); }

}  // namespace platform
