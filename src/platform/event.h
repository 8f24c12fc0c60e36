// Auto-reset events: set by any thread, waited for alone or together with
// others. A signal wakes exactly one wait and is consumed by it.
//
// A named event is shared by every process of the user that opens that name
// ("Local\" or no prefix; "Global\" for the machine), as named mutexes are: a
// signal given in one process ends a wait in another.
#pragma once

#include <cstddef>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string_view>

#include "platform/named_sync.h"

namespace platform {

namespace detail {
struct EventState;
}

class Event {
public:
    // An unnamed event, not signalled.
    Event();
    // Opens the event of that name, creating it not signalled when it is new.
    static std::unique_ptr<Event> openNamed(std::wstring_view name);
    ~Event();
    Event(const Event&) = delete;
    Event& operator=(const Event&) = delete;

    void set();
    void reset();
    // signaled (consuming the signal) or timeout.
    WaitResult wait(Timeout timeout);

    explicit Event(std::shared_ptr<detail::EventState> state);

private:
    friend std::optional<std::size_t> waitForAnyEvent(std::initializer_list<Event*>, Timeout);
    std::shared_ptr<detail::EventState> state_;
};

// Waits until one of the events is signalled and consumes that signal; its
// index in the list (the first signalled one when several are), or nullopt
// when the time ran out. Null entries are never signalled.
std::optional<std::size_t> waitForAnyEvent(std::initializer_list<Event*> events, Timeout timeout);

}  // namespace platform
