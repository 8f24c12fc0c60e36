// Files and helper programs of the current components.
#pragma once

#include <string>
#include <vector>

namespace kesta::vor::internal {

// 0 when the UTF-8 path names an existing file that is not a folder, else 1.
int CheckFileExists(const std::string& path);

// Starts `program` without a terminal and without waiting for it, in the
// caller's folder and environment. The program receives its own path as its
// first argument and then each argument of the list as one argument of its own;
// double quotes in an argument are read as the quoting of a command-line word
// and removed, as the program's start-up code would. 0 when it was started.
int LaunchProcess(const std::wstring& program, const std::vector<std::wstring>& arguments);

// The argument a program receives for one word of its command line:
// `--filepath="C:\a b"` arrives as `--filepath=C:\a b`.
std::wstring CommandLineWordToArgument(const std::wstring& word);

}  // namespace kesta::vor::internal
