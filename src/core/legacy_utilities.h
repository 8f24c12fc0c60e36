// Helper functions of the legacy components. Conversions log their failures
// under the component "Utilities".
#pragma once

#include <string>

bool utilWideToUtf8(const wchar_t* in, std::string& out);
bool utilUtf8ToWide(const std::string& in, std::wstring& out);
bool utilUtf8ToWide(const char* in, std::wstring& out);
