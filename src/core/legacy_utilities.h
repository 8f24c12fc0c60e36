// Helper functions of the legacy components. Each answers true for success and
// logs its failures under the component "Utilities"; out arguments are left
// unchanged on failure.
#pragma once

#include <cstdint>
#include <string>

#include "core/legacy_base64.h"
#include "core/legacy_files.h"
#include "core/legacy_process.h"
#include "core/legacy_url_encoding.h"

bool utilWideToUtf8(const wchar_t* in, std::string& out);
bool utilUtf8ToWide(const std::string& in, std::wstring& out);
bool utilUtf8ToWide(const char* in, std::wstring& out);

// A new GUID in upper-case braces form, 38 characters.
bool utilCreateGuidString(std::wstring& out);

// Decimal texts; utilIntToWString always succeeds.
bool utilIntToWString(std::int32_t value, std::wstring& out);
bool utilInt64ToString(std::int64_t value, std::string& out);

// Copies at most `srcLength` characters of `src` and a terminator into `dst`.
// Fails when they do not fit in `dstLength` characters.
bool utilStrCpy(char* dst, std::int32_t dstLength, const char* src, std::int32_t srcLength);

// Whole seconds since 1 January 1601 UTC.
std::int64_t utilGetCurrentTimeInSeconds();
