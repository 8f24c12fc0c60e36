// The threads that run the asynchronous HTTPS requests (startHttpsRequest).
// A thread that has finished a request waits a while for the next one, so a
// request seldom pays a new thread's start-up, and with it the per-thread
// state OpenSSL and the allocator build again for every new thread. There are
// never fewer threads than requests running at once: none waits for another.
#pragma once

#include <chrono>
#include <functional>

namespace platform::curl_backend {

// How long a thread without work waits for another request before it ends.
inline constexpr std::chrono::seconds kTransferThreadIdleLife{60};

// Runs `work` on a waiting thread, or on a new one when none waits, and then
// `then` on the same thread, once that thread is ready for the next work.
// False, and nothing run, when no thread could be started.
bool runOnTransferThread(std::function<void()> work, std::function<void()> then);

}  // namespace platform::curl_backend
