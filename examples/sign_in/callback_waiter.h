// Waits for the one callback of an asynchronous export. A waiter is the
// session's client context, so the callback finds it again.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>

namespace signin {

struct CallbackResult {
    int status = -1;
    std::string text;
};

class CallbackWaiter {
public:
    // The ClientCallbackFn to hand to the library.
    static int record(int status, const char* text, void* clientContext);

    // Forgets the result of the previous request.
    void reset();
    // The result, or nothing when no callback came within `limit`.
    std::optional<CallbackResult> wait(std::chrono::seconds limit);

private:
    std::mutex lock_;
    std::condition_variable arrived_;
    std::optional<CallbackResult> result_;
};

}  // namespace signin
