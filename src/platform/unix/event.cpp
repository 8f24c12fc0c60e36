// Unnamed events live in the process: all share one lock and one condition
// variable, so waits on several events at once stay simple (events are few,
// one or two per request). A named event is shared by every process of its
// scope: its state is one byte in a file of the named-object folder, changed
// under flock(), and a wait that includes one looks at it every few
// milliseconds. When that file cannot be had, the event is shared within the
// process only.
#include "platform/event.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <string>
#include <sys/file.h>
#include <utility>

#include "platform/no_destructor.h"
#include "platform/unix/named_object_path.h"
#include "platform/unix/syscalls.h"

namespace platform {
namespace detail {

// The signalled byte of a named event, shared across processes. As the event
// exists only while someone holds it open, every holder keeps a shared lock on
// a second file, and the first one in resets the byte: a signal nobody took
// does not outlive the last holder.
class SharedEventFile {
public:
    SharedEventFile(int fd, int users) : fd_(fd), users_(users) {}
    ~SharedEventFile() {
        unix_sys::sysCalls().close(fd_);
        unix_sys::sysCalls().close(users_);
    }
    SharedEventFile(const SharedEventFile&) = delete;
    SharedEventFile& operator=(const SharedEventFile&) = delete;

    static std::unique_ptr<SharedEventFile> open(std::wstring_view name) {
        const auto path = unix_named::namedObjectFile(name, ".event");
        const auto usersPath = unix_named::namedObjectFile(name, ".event-users");
        if (!path || !usersPath || !createPrivateDirectories(path->parent_path())) return nullptr;
        auto& sys = unix_sys::sysCalls();
        constexpr int kFlags = O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC;
        const int fd = sys.open(path->c_str(), kFlags, 0600);
        if (fd < 0) return nullptr;
        const int users = sys.open(usersPath->c_str(), kFlags, 0600);
        if (users < 0) {
            sys.close(fd);
            return nullptr;
        }
        auto file = std::make_unique<SharedEventFile>(fd, users);
        const bool first = sys.flock(users, LOCK_EX | LOCK_NB) == 0;
        if (first) file->store(false);
        if (sys.flock(users, LOCK_SH) != 0) return nullptr;
        return file;
    }

    void store(bool signalled) {
        change([signalled](bool) { return signalled; });
    }
    // True when it was signalled; it is not any more.
    bool consume() {
        return change([](bool) { return false; });
    }

private:
    // Sets the byte to what `next` makes of it; the old value.
    template <typename Next>
    bool change(Next next) {
        std::lock_guard<std::mutex> guard(lock_);  // flock() does not exclude threads sharing fd_
        auto& sys = unix_sys::sysCalls();
        while (sys.flock(fd_, LOCK_EX) != 0)
            if (errno != EINTR) return false;
        char byte = 0;
        const bool was = sys.lseek(fd_, 0, SEEK_SET) == 0 && sys.read(fd_, &byte, 1) == 1 && byte == 1;
        const char wanted = next(was) ? 1 : 0;
        if (wanted != (was ? 1 : 0) && sys.lseek(fd_, 0, SEEK_SET) == 0) sys.write(fd_, &wanted, 1);
        sys.flock(fd_, LOCK_UN);
        return was;
    }

    int fd_;
    int users_;
    std::mutex lock_;
};

struct EventState {
    bool signalled = false;                  // unnamed events, or named ones without a file
    std::unique_ptr<SharedEventFile> shared;  // named events
};

}  // namespace detail

namespace {

// How often a wait looks at the named events among those it waits for.
constexpr std::chrono::milliseconds kSharedPollInterval{5};

// Never destroyed: a legacy send may wait on its events while the process exits.
std::mutex& eventLock() {
    static NoDestructor<std::mutex> m;
    return m.get();
}

std::condition_variable& eventChanged() {
    static NoDestructor<std::condition_variable> cv;
    return cv.get();
}

std::map<std::wstring, std::weak_ptr<detail::EventState>, std::less<>>& namedEvents() {
    static NoDestructor<std::map<std::wstring, std::weak_ptr<detail::EventState>, std::less<>>> events;
    return events.get();
}

}  // namespace

Event::Event() : state_(std::make_shared<detail::EventState>()) {}

Event::Event(std::shared_ptr<detail::EventState> state) : state_(std::move(state)) {}

Event::~Event() = default;

std::unique_ptr<Event> Event::openNamed(std::wstring_view name) {
    std::lock_guard<std::mutex> guard(eventLock());
    auto& events = namedEvents();
    auto it = events.find(name);
    std::shared_ptr<detail::EventState> state = it != events.end() ? it->second.lock() : nullptr;
    if (!state) {
        state = std::make_shared<detail::EventState>();
        state->shared = detail::SharedEventFile::open(name);
        events.insert_or_assign(std::wstring(name), state);
    }
    return std::make_unique<Event>(std::move(state));
}

void Event::set() {
    {
        std::lock_guard<std::mutex> guard(eventLock());
        if (state_->shared) state_->shared->store(true);
        else state_->signalled = true;
    }
    eventChanged().notify_all();
}

void Event::reset() {
    std::lock_guard<std::mutex> guard(eventLock());
    if (state_->shared) state_->shared->store(false);
    else state_->signalled = false;
}

WaitResult Event::wait(Timeout timeout) {
    return waitForAnyEvent({this}, timeout) ? WaitResult::signaled : WaitResult::timeout;
}

std::optional<std::size_t> waitForAnyEvent(std::initializer_list<Event*> events, Timeout timeout) {
    std::optional<std::size_t> which;
    bool anyShared = false;
    for (Event* e : events) anyShared |= e && e->state_->shared;
    const auto signalled = [&] {
        std::size_t i = 0;
        for (Event* e : events) {
            detail::EventState* state = e ? e->state_.get() : nullptr;
            if (state && (state->shared ? state->shared->consume() : std::exchange(state->signalled, false))) {
                which = i;
                return true;
            }
            ++i;
        }
        return false;
    };
    using Clock = std::chrono::steady_clock;
    const auto deadline = timeout ? Clock::now() + *timeout : Clock::time_point::max();
    std::unique_lock<std::mutex> lock(eventLock());
    while (!signalled()) {
        const auto now = Clock::now();
        if (now >= deadline) break;
        // Another process signals without notifying this one's waits.
        auto until = anyShared ? std::min(deadline, now + kSharedPollInterval) : deadline;
        if (until == Clock::time_point::max()) eventChanged().wait(lock);
        else eventChanged().wait_until(lock, until);
    }
    return which;
}

}  // namespace platform
