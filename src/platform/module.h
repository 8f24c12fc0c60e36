// The loaded library itself.
#pragma once

namespace platform {

// Keeps the library that contains this layer loaded until the process ends, so
// a thread still running library code never outlives the code. True on success.
bool pinLibraryInMemory();

}  // namespace platform
