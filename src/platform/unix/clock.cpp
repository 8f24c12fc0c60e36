#include "platform/clock.h"

#include <chrono>
#include <clocale>
#include <ctime>
#include <locale.h>

namespace platform {
namespace {

std::tm localTm(std::int64_t unixSeconds) {
    std::time_t t = static_cast<std::time_t>(unixSeconds);
    std::tm tm{};
    ::localtime_r(&t, &tm);
    return tm;
}

locale_t cLocale() {
    static locale_t c = ::newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
    return c;
}

}  // namespace

std::int64_t unixTimeMillis() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

LocalTime localTimeOf(std::int64_t unixSeconds) {
    std::tm tm = localTm(unixSeconds);
    return LocalTime{tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, 0};
}

LocalTime localTimeNow() {
    std::int64_t ms = unixTimeMillis();
    LocalTime t = localTimeOf(ms / 1000);
    t.millisecond = static_cast<int>(ms % 1000);
    return t;
}

std::string formatLocalTimeC(std::int64_t unixSeconds, const char* format) {
    std::tm tm = localTm(unixSeconds);
    char buf[256];
    std::size_t n = ::strftime_l(buf, sizeof buf, format, &tm, cLocale());
    return std::string(buf, n);
}

}  // namespace platform
