// Wall-clock time and its local-time texts.
#pragma once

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

}  // namespace platform
