// The loaded library itself.
#pragma once

#include <filesystem>

namespace platform {

// The folder of the loaded file that holds this layer's code (the shared
// library, or the program it is linked into); empty when it cannot be told.
std::filesystem::path libraryFolder();

}  // namespace platform
