#pragma once

#include <string>

// A new GUID in braces form: 38 characters, upper-case hexadecimal.
bool newGuidString(std::wstring& guid);
