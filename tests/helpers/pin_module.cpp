// Test module: pins itself in memory on request.
#include "platform/module.h"

extern "C" __attribute__((visibility("default"))) int pin_now() { return platform::pinLibraryInMemory() ? 1 : 0; }
