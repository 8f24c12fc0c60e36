// The legacy logger front end: formats nothing itself, but stamps its context
// fields on each message and dispatches it by logger name to the targets of a
// registry.
#pragma once

#include <array>
#include <cstdarg>
#include <string>

#include "logging/log_level.h"

namespace emra {

// A declaration is enough here because the logger stores the registry only as a pointer; code that
// calls into it includes the registry's own header.
class LogTargetRegistry;

// The operations of a logger; narrow forms take UTF-8 texts.
class AbstractLogger {
public:
    virtual ~AbstractLogger() = default;

    // The format attribute counts the hidden object as argument 1, so the format is 2 and the
    // first variadic argument 3. The wide overloads carry no attribute, so their arguments go
    // unchecked at compile time.
    __attribute__((format(printf, 2, 3))) virtual void trace(const char* format, ...) = 0;
    virtual void trace(const wchar_t* format, ...) = 0;
    __attribute__((format(printf, 2, 3))) virtual void debug(const char* format, ...) = 0;
    virtual void debug(const wchar_t* format, ...) = 0;
    __attribute__((format(printf, 2, 3))) virtual void info(const char* format, ...) = 0;
    virtual void info(const wchar_t* format, ...) = 0;
    // The tag in front moves both attribute positions up by one: object 1, tag 2, format 3,
    // arguments from 4.
    __attribute__((format(printf, 3, 4))) virtual void warn(const char* tag, const char* format, ...) = 0;
    virtual void warn(const wchar_t* tag, const wchar_t* format, ...) = 0;
    __attribute__((format(printf, 3, 4))) virtual void error(const char* tag, const char* format, ...) = 0;
    virtual void error(const wchar_t* tag, const wchar_t* format, ...) = 0;
    __attribute__((format(printf, 3, 4))) virtual void fatal(const char* tag, const char* format, ...) = 0;
    virtual void fatal(const wchar_t* tag, const wchar_t* format, ...) = 0;
    __attribute__((format(printf, 5, 6))) virtual void log(LogLevel level, const char* tag1, const char* tag2,
                                                           const char* format, ...) = 0;
    virtual void log(LogLevel level, const wchar_t* tag1, const wchar_t* tag2, const wchar_t* format, ...) = 0;
    // The 0 tells the compiler that the arguments arrive as a va_list: it can check the format
    // text itself, but not the argument types.
    __attribute__((format(printf, 5, 0))) virtual void vlog(LogLevel level, const char* tag1, const char* tag2,
                                                            const char* format, va_list args) = 0;
    virtual void vlog(LogLevel level, const wchar_t* tag1, const wchar_t* tag2, const wchar_t* format,
                      va_list args) = 0;
};

class Logger : public AbstractLogger {
public:
    // Named "IKT", on the process-wide registry.
    Logger();
    Logger(std::wstring name, LogTargetRegistry& registry);
    ~Logger() override;

    __attribute__((format(printf, 2, 3))) void trace(const char* format, ...) override;
    void trace(const wchar_t* format, ...) override;
    __attribute__((format(printf, 2, 3))) void debug(const char* format, ...) override;
    void debug(const wchar_t* format, ...) override;
    __attribute__((format(printf, 2, 3))) void info(const char* format, ...) override;
    void info(const wchar_t* format, ...) override;
    __attribute__((format(printf, 3, 4))) void warn(const char* tag, const char* format, ...) override;
    void warn(const wchar_t* tag, const wchar_t* format, ...) override;
    __attribute__((format(printf, 3, 4))) void error(const char* tag, const char* format, ...) override;
    void error(const wchar_t* tag, const wchar_t* format, ...) override;
    __attribute__((format(printf, 3, 4))) void fatal(const char* tag, const char* format, ...) override;
    void fatal(const wchar_t* tag, const wchar_t* format, ...) override;
    __attribute__((format(printf, 5, 6))) void log(LogLevel level, const char* tag1, const char* tag2,
                                                   const char* format, ...) override;
    void log(LogLevel level, const wchar_t* tag1, const wchar_t* tag2, const wchar_t* format, ...) override;
    __attribute__((format(printf, 5, 0))) void vlog(LogLevel level, const char* tag1, const char* tag2,
                                                    const char* format, va_list args) override;
    void vlog(LogLevel level, const wchar_t* tag1, const wchar_t* tag2, const wchar_t* format,
              va_list args) override;

    // Context fields 1 to 4, printed as the first fields of every line.
    void setContextField(int index, std::wstring value);
    // Returns a reference, not a copy; a caller that needs the text beyond the logger's lifetime
    // has to copy it.
    const std::wstring& contextField(int index) const;
    const std::wstring& name() const { return name_; }

protected:
    // Derived classes use this directly: the legacy facade registers its target here, dispatches
    // finished messages through it, and removes the target again before freeing it.
    LogTargetRegistry* registry_;
    // Code that indexes the array directly uses 0 to 3. The legacy facade fills and passes only
    // the first three entries, since its fourth printed field is the component of each message.
    std::array<std::wstring, 4> context_;
    // Handed to the registry's dispatch as the key by which targets are found. It goes there as a
    // C string, so a name with an embedded NUL would count only up to that NUL.
    std::wstring name_;
};

}  // namespace emra
