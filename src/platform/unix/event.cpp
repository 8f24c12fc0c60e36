// Unnamed events live in the process: all share one lock and one condition
// variable, so waits on several events at once stay simple (events are few,
// one or two per request). A named event is shared by every process of its
// scope: its state is one byte in a file of the named-object folder, changed
// under flock(), and a wait that includes one looks at it every few
// milliseconds. When that file cannot be had, the event is shared within the
// process only.
//
// The in-process lock is never held while waiting for another process: a
// process that holds the file's lock (stopped in a debugger, say) delays only
// the look at that byte, never a wait's time-out or another event's signal.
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
#include <thread>
#include <utility>

#include "platform/no_destructor.h"
#include "platform/unix/named_object_path.h"
#include "platform/unix/safe_open.h"
#include "platform/unix/syscalls.h"

namespace platform {
namespace detail {

// The signalled byte of a named event, shared across processes. As the event
// exists only while someone holds it open, every process holding it keeps a
// shared lock on a second file, and the first one in resets the byte: a signal
// nobody took does not outlive the last holder. The files stay open for the
// rest of the process once opened, so opening the event again (every legacy
// send does) costs no opens.
class SharedEventFile {
public:
    SharedEventFile(int fd, int users) : fd_(fd), users_(users) {}
    SharedEventFile(const SharedEventFile&) = delete;
    SharedEventFile& operator=(const SharedEventFile&) = delete;

    // The files of the event `name`, opened once per process; nullptr when
    // they cannot be had.
    static SharedEventFile* forName(std::wstring_view name) {
        const auto path = unix_named::namedObjectFile(name, ".event");
        if (!path) return nullptr;
        fs::path usersPath = *path;
        usersPath += "-users";
        static NoDestructor<std::mutex> lock;
        static NoDestructor<std::map<fs::path, std::unique_ptr<SharedEventFile>>> files;
        std::lock_guard<std::mutex> guard(lock.get());
        auto& file = files.get()[*path];
        if (!file) file = open(*path, usersPath);
        return file.get();
    }

    // A handle of this process starts using the event; false when it cannot.
    bool join() {
        std::lock_guard<std::mutex> guard(usersLock_);
        if (holders_ > 0) {
            ++holders_;
            return true;
        }
        auto& sys = unix_sys::sysCalls();
        if (sys.flock(users_, LOCK_EX | LOCK_NB) == 0) store(false);
        while (sys.flock(users_, LOCK_SH) != 0) {
            if (errno == EINTR) continue;
            sys.flock(users_, LOCK_UN);
            return false;
        }
        holders_ = 1;
        return true;
    }
    // The last handle of this process is gone.
    void leave() {
        std::lock_guard<std::mutex> guard(usersLock_);
        if (holders_ > 0 && --holders_ == 0) unix_sys::sysCalls().flock(users_, LOCK_UN);
    }

    void store(bool signalled) {
        for (auto pause = std::chrono::microseconds(200);; pause = std::min(pause * 2, kLongestPause)) {
            if (tryChange([signalled](bool) { return signalled; })) return;
            std::this_thread::sleep_for(pause);
        }
    }
    // True when it was signalled (it is not any more); nullopt while another
    // process holds the file.
    std::optional<bool> tryConsume() {
        // A wait looks often and mostly finds nothing: a byte seen clear needs
        // no lock, as one set just after is seen at the next look.
        if (!readByte().value_or(true)) return false;
        return tryChange([](bool) { return false; });
    }

private:
    static constexpr std::chrono::microseconds kLongestPause{5000};

    static std::unique_ptr<SharedEventFile> open(const fs::path& path, const fs::path& usersPath) {
        // The folder, made owner-only when missing, only while nobody else can swap it.
        if (unsharedFolder(path.parent_path()).empty()) return nullptr;
        constexpr int kFlags = O_RDWR | O_CREAT;
        constexpr auto kRule = unix_sys::FileRule::ownRegularNoLink;
        const int fd = unix_sys::openRegularFile(path, kFlags, 0600, kRule);
        if (fd < 0) return nullptr;
        const int users = unix_sys::openRegularFile(usersPath, kFlags, 0600, kRule);
        if (users < 0) {
            unix_sys::sysCalls().close(fd);
            return nullptr;
        }
        return std::make_unique<SharedEventFile>(fd, users);
    }

    // Sets the byte to what `next` makes of it without waiting for the file:
    // the old value, or nullopt when another process holds it.
    template <typename Next>
    std::optional<bool> tryChange(Next next) {
        std::lock_guard<std::mutex> guard(byteLock_);  // flock() does not exclude threads sharing fd_
        auto& sys = unix_sys::sysCalls();
        if (sys.flock(fd_, LOCK_EX | LOCK_NB) != 0) {
            if (errno == EWOULDBLOCK || errno == EINTR) return std::nullopt;
            return false;
        }
        const bool was = readByte().value_or(false);
        const char wanted = next(was) ? 1 : 0;
        if (wanted != (was ? 1 : 0) && sys.lseek(fd_, 0, SEEK_SET) == 0) sys.write(fd_, &wanted, 1);
        sys.flock(fd_, LOCK_UN);
        return was;
    }

    // Whether the byte is set; nullopt when it cannot be read.
    std::optional<bool> readByte() const {
        char byte = 0;
        const ssize_t n = unix_sys::sysCalls().pread(fd_, &byte, 1, 0);
        if (n < 0) return std::nullopt;
        return n == 1 && byte == 1;  // a file never written is clear
    }

    const int fd_;
    const int users_;
    std::mutex byteLock_;   // only ever held for steps that do not wait
    std::mutex usersLock_;  // guards holders_ and the shared lock on users_
    int holders_ = 0;
};

struct EventState {
    bool signalled = false;             // unnamed events, or named ones without a file
    SharedEventFile* shared = nullptr;  // named events; joined while this state lives
    ~EventState() {
        if (shared) shared->leave();
    }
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

std::shared_ptr<detail::EventState> liveNamedEvent(std::wstring_view name) {
    auto& events = namedEvents();
    auto it = events.find(name);
    return it != events.end() ? it->second.lock() : nullptr;
}

}  // namespace

Event::Event() : state_(std::make_shared<detail::EventState>()) {}

Event::Event(std::shared_ptr<detail::EventState> state) : state_(std::move(state)) {}

Event::~Event() = default;

std::unique_ptr<Event> Event::openNamed(std::wstring_view name) {
    {
        std::lock_guard<std::mutex> guard(eventLock());
        if (auto state = liveNamedEvent(name)) return std::make_unique<Event>(std::move(state));
    }
    // Joining may wait for another process: not under the event lock.
    auto fresh = std::make_shared<detail::EventState>();
    if (detail::SharedEventFile* file = detail::SharedEventFile::forName(name); file && file->join())
        fresh->shared = file;
    std::lock_guard<std::mutex> guard(eventLock());
    if (auto state = liveNamedEvent(name)) return std::make_unique<Event>(std::move(state));
    namedEvents().insert_or_assign(std::wstring(name), fresh);
    return std::make_unique<Event>(std::move(fresh));
}

void Event::set() {
    if (state_->shared) {
        state_->shared->store(true);
    } else {
        std::lock_guard<std::mutex> guard(eventLock());
        state_->signalled = true;
    }
    eventChanged().notify_all();
}

void Event::reset() {
    if (state_->shared) {
        state_->shared->store(false);
        return;
    }
    std::lock_guard<std::mutex> guard(eventLock());
    state_->signalled = false;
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
            if (state && (state->shared ? state->shared->tryConsume().value_or(false)
                                         : std::exchange(state->signalled, false))) {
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
