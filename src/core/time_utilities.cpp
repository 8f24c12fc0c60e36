/*
 * Reads the clock and turns time points into the texts used for file names, identifiers and logs.
 */
#include "core/time_utilities.h"

#include <algorithm>
#include <cstdio>

#include "platform/clock.h"

namespace kesta::vor::internal {
namespace {
using std::chrono::duration_cast;
}

bool GetLocalTimestampString(std::wstring& text) {
    const platform::LocalTime t = platform::localTimeNow();
    char buf[256];
    // Month and day are not padded, while "%.3d" fills the milliseconds to three digits, so 42
    // becomes "042".
    int n = std::snprintf(buf, sizeof buf, "%d-%d-%04d %02d-%02d-%02d-%.3d", t.month, t.day, t.year, t.hour,
                          t.minute, t.second, t.millisecond);
    // snprintf returns the length it needed, so a value of 256 or more means the text was cut.
    if (n <= 0 || static_cast<std::size_t>(n) >= sizeof buf) return false;
    text.assign(buf, buf + n);  // digits and separators only
    return true;
}

std::uint64_t NowInMilliseconds(std::uint64_t atLeast) {
    // A clock before 1970 is negative and would turn into a huge unsigned number that beats
    // atLeast, so it is raised to 0 before the cast.
    const auto now = static_cast<std::uint64_t>(std::max<std::int64_t>(platform::unixTimeMillis(), 0));
    return std::max(now, atLeast);
}

std::wstring MillisecondsToWideString(TimePoint time) {
    return std::to_wstring(duration_cast<std::chrono::milliseconds>(time.time_since_epoch()).count());
}

std::string FormatLocalTime(TimePoint time) {
    return platform::formatLocalTimeC(duration_cast<std::chrono::seconds>(time.time_since_epoch()).count(), "%D %T");
}

}  // namespace kesta::vor::internal
