/*
 * Supplies wall-clock time, sleeping and local-time text, with a manual clock that can stand in
 * for the system one across the whole process. unixTimeMillis() and sleepFor() look at the shared
 * flag on each call: while it is on, a sleep returns at once and just moves forward the time that
 * later reads see.
 */
#include "platform/clock.h"

#include <atomic>
#include <chrono>
#include <clocale>
#include <ctime>
#include <locale.h>
#include <thread>

namespace platform {
namespace {

std::tm localTm(std::int64_t unixSeconds) {
    std::time_t t = static_cast<std::time_t>(unixSeconds);
    std::tm tm{};
    ::localtime_r(&t, &tm);
    return tm;
}

std::atomic<bool> manualClockOn{false};
std::atomic<std::int64_t> manualClockMillis{0};

std::int64_t systemTimeMillis() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

locale_t cLocale() {
    static locale_t c = ::newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
    return c;
}

}  // namespace

std::int64_t unixTimeMillis() {
    if (manualClockOn.load(std::memory_order_acquire)) return manualClockMillis.load(std::memory_order_acquire);
    return systemTimeMillis();
}

void sleepFor(std::chrono::milliseconds duration) {
    if (manualClockOn.load(std::memory_order_acquire)) {
        advanceManualClock(duration);
        return;
    }
    std::this_thread::sleep_for(duration);
}

void useManualClock(bool on) {
    // The time is stored before the flag, so a thread that sees the flag on also sees a started
    // clock rather than zero.
    if (on) manualClockMillis.store(systemTimeMillis(), std::memory_order_release);
    manualClockOn.store(on, std::memory_order_release);
}

void advanceManualClock(std::chrono::milliseconds duration) {
    if (duration.count() > 0) manualClockMillis.fetch_add(duration.count(), std::memory_order_acq_rel);
}

LocalTime localTimeOf(std::int64_t unixSeconds) {
    std::tm tm = localTm(unixSeconds);
    return LocalTime{tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, 0};
}

LocalTime localTimeNow() {
    std::int64_t ms = unixTimeMillis();
    LocalTime t = localTimeOf(ms / 1000);
    // 1700000000123 ms splits into second 1700000000 and millisecond 123.
    t.millisecond = static_cast<int>(ms % 1000);
    return t;
}

std::string formatLocalTimeC(std::int64_t unixSeconds, const char* format) {
    std::tm tm = localTm(unixSeconds);
    char buf[256];
    // The C locale keeps day and month names the same whatever locale the process has set. A
    // result that does not fit in buf gives n = 0, hence an empty string.
    std::size_t n = ::strftime_l(buf, sizeof buf, format, &tm, cLocale());
    return std::string(buf, n);
}

}  // namespace platform
