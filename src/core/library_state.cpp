#include "core/library_state.h"

#include <atomic>
#include <mutex>

#include "platform/no_destructor.h"

namespace kesta::vor::internal {
namespace {

struct LifecycleState {
    std::mutex lock;  // innermost lock of the library: nothing is taken while it is held
    std::string text;
    std::atomic<bool> shutdownAnnounced{false};
};

// Never destroyed: workers read it while the process exits.
LifecycleState& state() {
    static platform::NoDestructor<LifecycleState> instance;
    return instance.get();
}

}  // namespace

std::string GetLibraryState() {
    std::lock_guard<std::mutex> guard(state().lock);
    return state().text;
}

void SetLibraryState(const std::string& next) {
    std::lock_guard<std::mutex> guard(state().lock);
    if (state().text != kShutdownState) state().text = next;
}

void AnnounceShutdown() {
    if (state().shutdownAnnounced.exchange(true)) return;
    SetLibraryState(kShutdownState);
}

namespace {
// Announces the shut-down when the process exits. That is all that happens
// then: every process-wide object stays, because detached workers may still be
// running.
struct ExitAnnouncement {
    ~ExitAnnouncement() { AnnounceShutdown(); }
} exitAnnouncement;
}  // namespace

}  // namespace kesta::vor::internal
