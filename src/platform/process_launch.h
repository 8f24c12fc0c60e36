// Starting a helper program that runs on its own: no terminal, no waiting.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace platform {

// Starts `program` with its own path as argv[0] and `arguments` after it, one
// argument each, in a session of its own with standard input and output on
// /dev/null, in `workingFolder` (the caller's when empty) and with the caller's
// environment. Returns once the program runs; the library keeps no handle on it
// and the system reclaims it when it ends. False and lastError() when it could
// not be started.
bool launchDetached(const std::filesystem::path& program, const std::vector<std::string>& arguments,
                    const std::filesystem::path& workingFolder = {});

}  // namespace platform
