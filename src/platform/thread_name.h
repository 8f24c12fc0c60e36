// The name debuggers and process listings show for a thread.
#pragma once

#include <string>
#include <string_view>

namespace platform {

// The longest name the system keeps, in bytes.
inline constexpr std::size_t kMaxThreadNameLength = 15;

// Names the calling thread. A longer name keeps its end, the part that tells
// threads apart, cut at a character boundary. True on success.
bool setCurrentThreadName(std::string_view name);
// The calling thread's name; empty when it cannot be read.
std::string currentThreadName();

}  // namespace platform
