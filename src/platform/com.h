// Stand-in for per-thread COM initialisation. It answers as COM would for the
// calling thread: S_OK the first time, S_FALSE when already initialised in the
// same mode, RPC_E_CHANGED_MODE when initialised in the other mode.
#pragma once

#include "platform/errors.h"

namespace platform {

enum class ComMode { apartmentThreaded, multiThreaded };

HResult comInitialize(ComMode mode = ComMode::apartmentThreaded);
void comUninitialize();

// Tests make initialisation fail with this result (kS_OK restores normal answers).
void setComInitializeFaultForTesting(HResult forced);

}  // namespace platform
