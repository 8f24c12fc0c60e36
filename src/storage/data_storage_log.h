// The component logger every log line of DataStorage goes to; null once the
// library is shutting down, so callers test it first.
#pragma once

#include "core/vor_lib_factory.h"
#include "logging/vor_logger.h"

namespace kesta::vor::internal {

inline constexpr const char* kDataStorageTag = "DataStorage";

inline AbstractLogger* DataStorageLogger() { return GetLogger(kDataStorageTag); }

}  // namespace kesta::vor::internal
