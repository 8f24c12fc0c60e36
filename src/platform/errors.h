// Error and status numbers the code above the platform layer acts on. They keep
// the values of the system the library was designed for, so mapping tables above
// this layer stay as designed whatever backs the layer.
#pragma once

#include <cstdint>

namespace platform {

using ErrorCode = std::uint32_t;

inline constexpr ErrorCode kErrorSuccess = 0;
inline constexpr ErrorCode kErrorFileNotFound = 2;
inline constexpr ErrorCode kErrorPathNotFound = 3;
inline constexpr ErrorCode kErrorAccessDenied = 5;
inline constexpr ErrorCode kErrorInvalidHandle = 6;
inline constexpr ErrorCode kErrorNotEnoughMemory = 8;
inline constexpr ErrorCode kErrorWriteFault = 29;
inline constexpr ErrorCode kErrorReadFault = 30;
inline constexpr ErrorCode kErrorSharingViolation = 32;
inline constexpr ErrorCode kErrorFileExists = 80;
inline constexpr ErrorCode kErrorInvalidParameter = 87;
inline constexpr ErrorCode kErrorDiskFull = 112;
inline constexpr ErrorCode kErrorInsufficientBuffer = 122;
inline constexpr ErrorCode kErrorAlreadyExists = 183;
inline constexpr ErrorCode kErrorFilenameTooLong = 206;
inline constexpr ErrorCode kErrorTimeout = 1460;
inline constexpr ErrorCode kErrorNotFound = 1168;
inline constexpr ErrorCode kErrorGenFailure = 31;
inline constexpr ErrorCode kErrorUnsupportedType = 1630;

// Results of COM initialisation.
using HResult = std::int32_t;
inline constexpr HResult kS_OK = 0;
inline constexpr HResult kS_FALSE = 1;
inline constexpr HResult kRPC_E_CHANGED_MODE = static_cast<HResult>(0x80010106u);
inline constexpr HResult kE_FAIL = static_cast<HResult>(0x80004005u);

// The calling thread's last error, set by the layer's operations when they fail.
ErrorCode lastError();
void setLastError(ErrorCode code);

}  // namespace platform
