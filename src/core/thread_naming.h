// Names for the library's threads, as debuggers and process listings show them.
#pragma once

#include <string>

namespace kesta::vor::internal {

// "com.kesta.vor-<name>-<thread id>", or "com.kesta.vor-<thread id>" for an empty name.
std::string BuildThreadName(const std::string& name);
// Names the calling thread BuildThreadName(name); returns the idle name
// "com.kesta.vor-null" that a task thread takes back when its work ends.
std::string SetCurrentThreadName(const std::string& name);
// Names the calling thread exactly `name` (the system keeps its last 15 bytes).
void SetDebuggerThreadName(const std::string& name);

}  // namespace kesta::vor::internal
