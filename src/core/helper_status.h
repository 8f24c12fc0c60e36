// Results of the platform helper functions.
#pragma once

namespace kesta::vor::internal {

inline constexpr int kHelperSuccess = 0;
inline constexpr int kHelperFailure = 1;
// The known-folder functions answer this when they caught an exception.
inline constexpr int kHelperExceptionCaught = 255;

}  // namespace kesta::vor::internal
