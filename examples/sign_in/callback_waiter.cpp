/*
 * Hands a callback's status and text to a waiting thread through one optional slot, guarded by a
 * mutex; a later callback overwrites an earlier one.
 */
#include "sign_in/callback_waiter.h"

namespace signin {

int CallbackWaiter::record(int status, const char* text, void* clientContext) {
    auto* waiter = static_cast<CallbackWaiter*>(clientContext);
    if (!waiter) return 0;
    std::lock_guard<std::mutex> guard(waiter->lock_);
    waiter->result_ = CallbackResult{status, text ? text : ""};
    waiter->arrived_.notify_all();
    return 0;
}

void CallbackWaiter::reset() {
    std::lock_guard<std::mutex> guard(lock_);
    result_.reset();
}

std::optional<CallbackResult> CallbackWaiter::wait(std::chrono::seconds limit) {
    std::unique_lock<std::mutex> guard(lock_);
    // The predicate covers a callback that came before the wait, and spurious wakeups.
    arrived_.wait_for(guard, limit, [this] { return result_.has_value(); });
    return result_;
}

}  // namespace signin
