// The current generation's logger. Components obtain one from GetLogger for
// their component tag and log through the narrow level operations; each record
// carries the process's session identifier, the library and the tag.
#pragma once

#include <cstdarg>
#include <memory>
#include <string>

#include "logging/log_level.h"

namespace kesta::vor::internal {

// A declaration is enough here, since the header merely holds and passes shared pointers to the
// core.
class LoggingCore;

// The logging interface callers program against. Operations come in narrow and wide overloads, and
// the text arguments of one call must share a width. Formats follow printf, so text from outside
// belongs in an argument to %s, not in the format itself.
class AbstractLogger {
public:
    // Virtual, so that a logger can be deleted through a pointer to this interface.
    virtual ~AbstractLogger() = default;
    // The attribute lets the compiler check arguments against the format. Positions count the
    // hidden `this` as 1, so the format is 2 and its first argument 3; an added parameter shifts
    // both. The wide overloads go without, as the printf check covers char formats.
    virtual void Trace(const char* format, ...) __attribute__((format(printf, 2, 3))) = 0;
    virtual void Trace(const wchar_t* format, ...) = 0;
    virtual void Debug(const char* format, ...) __attribute__((format(printf, 2, 3))) = 0;
    virtual void Debug(const wchar_t* format, ...) = 0;
    virtual void Info(const char* format, ...) __attribute__((format(printf, 2, 3))) = 0;
    virtual void Info(const wchar_t* format, ...) = 0;
    // From this level up an error id comes before the format, so a call with a single text does
    // not compile. Logger accepts a null id and treats it as empty.
    virtual void Warn(const char* errorId, const char* format, ...) __attribute__((format(printf, 3, 4))) = 0;
    virtual void Warn(const wchar_t* errorId, const wchar_t* format, ...) = 0;
    virtual void Error(const char* errorId, const char* format, ...) __attribute__((format(printf, 3, 4))) = 0;
    virtual void Error(const wchar_t* errorId, const wchar_t* format, ...) = 0;
    virtual void Fatal(const char* errorId, const char* format, ...) __attribute__((format(printf, 3, 4))) = 0;
    virtual void Fatal(const wchar_t* errorId, const wchar_t* format, ...) = 0;
    // With `this` and three parameters ahead of it, the format is argument 5. In the default
    // target tag 1 is printed as ErrorID and tag 2 is not printed.
    virtual void Log(LogLevel level, const char* tag1, const char* tag2, const char* format, ...)
        __attribute__((format(printf, 5, 6))) = 0;
    virtual void Log(LogLevel level, const wchar_t* tag1, const wchar_t* tag2, const wchar_t* format, ...) = 0;
    // Takes no level, and the default target writes it whatever its threshold.
    virtual void LogRecord(const std::wstring& codecId, const std::wstring& deviceId, const std::wstring& osUserId,
                           const std::wstring& licenseId) = 0;
    // For callers that already hold a va_list; they keep the duty to call va_end on it.
    virtual void VLog(LogLevel level, const char* tag1, const char* tag2, const char* format, va_list args) = 0;
    virtual void VLog(LogLevel level, const wchar_t* tag1, const wchar_t* tag2, const wchar_t* format,
                      va_list args) = 0;
};

// Holds no lock of its own: the strings are const and logging just reads them, so threads can
// share one logger.
class Logger final : public AbstractLogger {
public:
    // The record fields are fixed at construction: each component tag has a
    // logger of its own, so concurrent components never mix their tags.
    Logger(std::wstring sessionId, std::wstring product, std::wstring library, std::wstring component);
    // The same, dispatching to a core of the caller's.
    Logger(std::shared_ptr<LoggingCore> core, std::wstring sessionId, std::wstring product, std::wstring library,
           std::wstring component);
    ~Logger() override;

    void Trace(const char* format, ...) override __attribute__((format(printf, 2, 3)));
    void Trace(const wchar_t* format, ...) override;
    void Debug(const char* format, ...) override __attribute__((format(printf, 2, 3)));
    void Debug(const wchar_t* format, ...) override;
    void Info(const char* format, ...) override __attribute__((format(printf, 2, 3)));
    void Info(const wchar_t* format, ...) override;
    void Warn(const char* errorId, const char* format, ...) override __attribute__((format(printf, 3, 4)));
    void Warn(const wchar_t* errorId, const wchar_t* format, ...) override;
    void Error(const char* errorId, const char* format, ...) override __attribute__((format(printf, 3, 4)));
    void Error(const wchar_t* errorId, const wchar_t* format, ...) override;
    void Fatal(const char* errorId, const char* format, ...) override __attribute__((format(printf, 3, 4)));
    void Fatal(const wchar_t* errorId, const wchar_t* format, ...) override;
    void Log(LogLevel level, const char* tag1, const char* tag2, const char* format, ...) override
        __attribute__((format(printf, 5, 6)));
    void Log(LogLevel level, const wchar_t* tag1, const wchar_t* tag2, const wchar_t* format, ...) override;
    void LogRecord(const std::wstring& codecId, const std::wstring& deviceId, const std::wstring& osUserId,
                   const std::wstring& licenseId) override;
    void VLog(LogLevel level, const char* tag1, const char* tag2, const char* format, va_list args) override;
    void VLog(LogLevel level, const wchar_t* tag1, const wchar_t* tag2, const wchar_t* format,
              va_list args) override;

    const std::wstring& Component() const { return component_; }

private:
    // Shared ownership keeps the core alive as long as a logger refers to it.
    std::shared_ptr<LoggingCore> core_;
    const std::wstring sessionId_;
    // Sent along as field 2, which the default target does not print.
    const std::wstring product_;
    const std::wstring library_;
    // Joined to the library with an underscore in the default target's Component value.
    const std::wstring component_;
    // Selects the receiving targets by name; it is not printed in the record.
    const std::wstring name_;
};

}  // namespace kesta::vor::internal
