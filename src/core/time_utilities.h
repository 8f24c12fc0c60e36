// Time values and their texts.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

namespace kesta::vor::internal {

using TimePoint = std::chrono::system_clock::time_point;

// Local time for file names, "M-d-yyyy hh-mm-ss-mmm" on the 24-hour clock, for
// example "12-19-2026 13-05-09-042". False when it cannot be formatted.
bool GetLocalTimestampString(std::wstring& text);
// Milliseconds since 1970, but never less than `atLeast`.
std::uint64_t NowInMilliseconds(std::uint64_t atLeast);
// Milliseconds since 1970 of the time point, in decimal.
std::wstring MillisecondsToWideString(TimePoint time);
// Local "%D %T" in the C locale ("12/19/26 13:05:09"); empty when it cannot be formatted.
std::string FormatLocalTime(TimePoint time);

}  // namespace kesta::vor::internal
