/*
 * Keeps the last error code separately for each thread, starting at kErrorSuccess.
 */
#include "platform/errors.h"

namespace platform {
namespace {
thread_local ErrorCode threadLastError = kErrorSuccess;
}

ErrorCode lastError() { return threadLastError; }
void setLastError(ErrorCode code) { threadLastError = code; }

}  // namespace platform
