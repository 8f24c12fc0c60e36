// Random UUIDs as text.
#pragma once

#include <string>

namespace kesta::vor::internal {

// A fresh random UUID, lower-case 8-4-4-4-12 without braces (36 characters).
// 0, or 1 when no UUID can be made.
int GenerateUuidString(std::string& text);

}  // namespace kesta::vor::internal
