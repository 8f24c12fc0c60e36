// Facts about the calling process and thread.
#pragma once

#include <cstdint>

namespace platform {

std::uint32_t currentProcessId();
std::uint32_t currentThreadId();

}  // namespace platform
