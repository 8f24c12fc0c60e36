// All events share one lock and one condition variable: waits on several
// events at once stay simple, and events are few (one or two per request).
#include "platform/event.h"

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <string>

#include "platform/no_destructor.h"

namespace platform {
namespace detail {
struct EventState {
    bool signalled = false;
};
}  // namespace detail

namespace {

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
        events.insert_or_assign(std::wstring(name), state);
    }
    return std::make_unique<Event>(std::move(state));
}

void Event::set() {
    {
        std::lock_guard<std::mutex> guard(eventLock());
        state_->signalled = true;
    }
    eventChanged().notify_all();
}

void Event::reset() {
    std::lock_guard<std::mutex> guard(eventLock());
    state_->signalled = false;
}

WaitResult Event::wait(Timeout timeout) {
    return waitForAnyEvent({this}, timeout) ? WaitResult::signaled : WaitResult::timeout;
}

std::optional<std::size_t> waitForAnyEvent(std::initializer_list<Event*> events, Timeout timeout) {
    std::optional<std::size_t> which;
    const auto signalled = [&] {
        std::size_t i = 0;
        for (Event* e : events) {
            if (e && e->state_->signalled) {
                e->state_->signalled = false;
                which = i;
                return true;
            }
            ++i;
        }
        return false;
    };
    std::unique_lock<std::mutex> lock(eventLock());
    if (timeout) eventChanged().wait_for(lock, *timeout, signalled);
    else eventChanged().wait(lock, signalled);
    return which;
}

}  // namespace platform
