// The 36-character identifier the session identifier is made from.
#pragma once

#include <string>

namespace kesta::vor::internal {

// A random UUID text; when none can be made, ShuffledAlphabetId().
std::string GenerateUniqueId();
// 36 distinct characters drawn at random from the 62 ASCII letters and digits.
// Throws std::runtime_error (from std::random_device) when no randomness is available.
std::string ShuffledAlphabetId();

}  // namespace kesta::vor::internal
