// Shared pieces of the current file target's tests: a target on a fixed clock
// in a fresh root, and the log read back as CR LF ended UTF-8 lines.
#pragma once

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "logging/vor_log_target_default.h"
#include "platform/clock.h"
#include "support/test_root.h"

namespace vorlogtest {

namespace fs = std::filesystem;
using kesta::vor::internal::LogTargetDefault;

inline constexpr std::int64_t kNowMillis = 1765000000042;  // the targets' fixed clock
inline constexpr wchar_t kLogName[] = L"VORClient_default.log";

struct VorLog {
    std::string bytes;
    std::vector<std::string> lines;  // without their CR LF
    bool crlfTerminated = true;      // every line ends in CR LF, no stray CR or LF
};

inline VorLog readVorLog(const fs::path& path, std::size_t textStart = 0) {
    VorLog log;
    log.bytes = testsupport::readFile(path);
    std::size_t start = std::min(textStart, log.bytes.size());
    while (start < log.bytes.size()) {
        const std::size_t end = log.bytes.find("\r\n", start);
        if (end == std::string::npos) {
            log.crlfTerminated = false;
            log.lines.push_back(log.bytes.substr(start));
            break;
        }
        log.lines.push_back(log.bytes.substr(start, end - start));
        start = end + 2;
    }
    for (const auto& line : log.lines)
        if (line.find_first_of("\r\n") != std::string::npos) log.crlfTerminated = false;
    return log;
}

// The time stamp the target must print for `unixMillis`, built from the local
// time's parts so the layout is checked, not just reproduced.
inline std::string expectedTimestamp(std::int64_t unixMillis) {
    const auto t = platform::localTimeOf(unixMillis / 1000);
    char text[64];
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d:%03d", t.year, t.month, t.day, t.hour, t.minute,
                  t.second, static_cast<int>(unixMillis % 1000));
    return text + platform::formatLocalTimeC(unixMillis / 1000, "%z");
}

// "VORClient_default M-d-yyyy hh-mm-ss-mmm.log", computed on its own.
inline std::string datedName(std::int64_t unixMillis) {
    const auto t = platform::localTimeOf(unixMillis / 1000);
    char name[96];
    std::snprintf(name, sizeof name, "VORClient_default %d-%d-%d %02d-%02d-%02d-%03d.log", t.month, t.day, t.year,
                  t.hour, t.minute, t.second, static_cast<int>(unixMillis % 1000));
    return name;
}

// One case of a table test: a fresh root and a target on the fixed clock,
// pointed at the log the way the factory does it.
struct Scene {
    Scene() { target.SetClock([] { return kNowMillis; }); }
    bool start() { return target.SetLogFile(kLogName) && target.Initialize(); }

    testsupport::TestRoot root;
    LogTargetDefault target;
    const fs::path live = root.temp() / "VORClient_default.log";
    const fs::path copy = root.temp() / datedName(kNowMillis);
};

// A message the way the logger hands it over: a format and its arguments.
inline void writeNarrowf(LogTargetDefault& target, LogLevel level, std::int64_t timeMillis, const char* format,
                         ...) {
    va_list args;
    va_start(args, format);
    target.WriteNarrow(level, L"S-1", L"VOR", L"vor-lib", L"Test", "", "", format, &args, timeMillis);
    va_end(args);
}

inline void writeWidef(LogTargetDefault& target, LogLevel level, const wchar_t* format, ...) {
    va_list args;
    va_start(args, format);
    target.WriteWide(level, L"S-1", L"VOR", L"vor-lib", L"Test", L"", L"", format, &args, 0);
    va_end(args);
}

}  // namespace vorlogtest
