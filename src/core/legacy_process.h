// Starting another program for the legacy components.
#pragma once

#include <string>
#include <vector>

// Starts `program` in its own folder without a terminal and does not wait for
// it. The program gets its own path as argv[0] and `arguments` as argv[1..]; a
// first argument repeating the program path (the old command-line convention)
// is not passed twice.
bool utilLaunchProcess(const std::wstring& program, const std::vector<std::wstring>& arguments);
