// The loaded library itself.
#pragma once

#include <filesystem>

namespace platform {

// Keeps the library that contains this layer loaded until the process ends, so
// a thread still running library code never outlives the code. True on success.
bool pinLibraryInMemory();

// The folder of the loaded file that holds this layer's code (the shared
// library, or the program it is linked into); empty when it cannot be told.
std::filesystem::path libraryFolder();

}  // namespace platform
