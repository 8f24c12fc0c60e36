// The component logger every part of VoruCommands writes to.
#pragma once

#include "core/vor_lib_factory.h"
#include "logging/vor_logger.h"

namespace kesta::vor::internal {

inline AbstractLogger* VoruLogger() { return GetLogger("VoruCommands"); }

}  // namespace kesta::vor::internal
