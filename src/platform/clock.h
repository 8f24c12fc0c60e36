// Wall-clock time and its local-time texts, and sleeping.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

namespace platform {

struct LocalTime {
    int year, month, day, hour, minute, second, millisecond;
};

std::int64_t unixTimeMillis();
LocalTime localTimeOf(std::int64_t unixSeconds);
LocalTime localTimeNow();
// strftime-style formatting of a local time in the C locale, whatever locale the
// host program has set.
std::string formatLocalTimeC(std::int64_t unixSeconds, const char* format);

// Blocks the calling thread for `duration`; under the manual clock below it
// moves that clock on instead and returns at once.
void sleepFor(std::chrono::milliseconds duration);

// Test seam: a manual wall clock, frozen at the system time of the call and
// moved only by advanceManualClock() and sleepFor(), so tests of time windows
// and waits neither sleep nor depend on timing. Off again with false.
void useManualClock(bool on);
void advanceManualClock(std::chrono::milliseconds duration);

}  // namespace platform
