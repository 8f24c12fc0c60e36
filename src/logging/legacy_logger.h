// The legacy log facade: one process-wide object writing UTF-16 lines to
// "Zolan.log" in the temp folder. Every legacy component logs through it and
// names itself as the component of each message.
#pragma once

#include <array>
#include <atomic>
#include <cstdarg>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "logging/emra_logger.h"
#include "logging/log_level.h"

namespace platform {
class NamedSemaphore;
}

namespace emra {
class LogTargetDefault;
}

class Logger : public emra::Logger {
public:
    static Logger& getInstance();

    // Built by getInstance(); tests build their own under a fresh temp folder.
    Logger();
    ~Logger() override;
    Logger(const Logger&) = delete;
    Logger& operator=(const Logger&) = delete;

    // Re-reads the marker files, switches levels on and writes the start lines.
    void initialize();

    void logTrace(const char* component, const char* format, ...) __attribute__((format(printf, 3, 4)));
    void logTrace(const wchar_t* component, const wchar_t* format, ...);
    void logDebug(const wchar_t* component, const wchar_t* format, ...);
    void logInfo(const char* component, const char* format, ...) __attribute__((format(printf, 3, 4)));
    void logInfo(const wchar_t* component, const wchar_t* format, ...);
    void logWarn(const char* component, const char* format, ...) __attribute__((format(printf, 3, 4)));
    void logWarn(const wchar_t* component, const wchar_t* format, ...);
    void logError(const char* component, const char* format, ...) __attribute__((format(printf, 3, 4)));
    void logError(const wchar_t* component, const wchar_t* format, ...);
    void logFatal(const char* component, const char* format, ...) __attribute__((format(printf, 3, 4)));
    void logFatal(const wchar_t* component, const wchar_t* format, ...);

private:
    struct SemaphoreHolder;

    void logNarrow(LogLevel level, const char* component, const char* format, va_list args)
        __attribute__((format(printf, 4, 0)));
    void logWide(LogLevel level, const wchar_t* component, const wchar_t* format, va_list args);
    // The common tail: one finished message to the registry under the semaphore.
    void write(LogLevel level, const std::wstring& field1, const std::wstring& field2, const std::wstring& field3,
               std::wstring_view component, const char* message);
    void write(LogLevel level, const std::wstring& field1, const std::wstring& field2, const std::wstring& field3,
               std::wstring_view component, const wchar_t* message);
    std::atomic<bool>& levelSwitch(LogLevel level);

    std::unique_ptr<emra::LogTargetDefault> target_;
    std::unique_ptr<SemaphoreHolder> semaphore_;
    // Levels 10 to 60; they only ever go from off to on.
    std::array<std::atomic<bool>, 6> levelOn_{};
    // Serialises initialize() calls of concurrent session creations.
    std::mutex initializeLock_;
};
