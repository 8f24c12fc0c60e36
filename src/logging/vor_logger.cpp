/*
 * Forwards log calls to a LoggingCore together with the identifying strings fixed at construction.
 * The variadic methods, most of them generated by two macros, open an argument list and pass it to
 * the VLog overload of their character type, which dispatches it under the name "VOR". LogRecord
 * takes a separate route to the core, with neither level nor format.
 */
#include "logging/vor_logger.h"

#include "logging/logging_core.h"

namespace kesta::vor::internal {

Logger::Logger(std::wstring sessionId, std::wstring product, std::wstring library, std::wstring component)
    : Logger(LoggingCore::GetInstance(), std::move(sessionId), std::move(product), std::move(library),
             std::move(component)) {}

// `core` must not be null, as logging calls use it unchecked. The name "VOR" equals that of
// LogTargetDefault and must stay so for its messages to reach that target.
Logger::Logger(std::shared_ptr<LoggingCore> core, std::wstring sessionId, std::wstring product,
               std::wstring library, std::wstring component)
    : core_(std::move(core)),
      sessionId_(std::move(sessionId)),
      product_(std::move(product)),
      library_(std::move(library)),
      component_(std::move(component)),
      name_(L"VOR") {}

Logger::~Logger() = default;

// The core takes a pointer to a va_list. Where va_list is an array type, the parameter `args` is
// really a pointer and &args would have the wrong type, so a local copy is passed. The null test
// for `format` lies with the variadic callers.
void Logger::VLog(LogLevel level, const char* tag1, const char* tag2, const char* format, va_list args) {
    va_list copy;
    va_copy(copy, args);
    core_->Dispatch(name_.c_str(), level, sessionId_, product_, library_, component_, tag1 ? tag1 : "",
                    tag2 ? tag2 : "", format, &copy);
    va_end(copy);
}

void Logger::VLog(LogLevel level, const wchar_t* tag1, const wchar_t* tag2, const wchar_t* format, va_list args) {
    va_list copy;
    va_copy(copy, args);
    core_->Dispatch(name_.c_str(), level, sessionId_, product_, library_, component_, tag1 ? tag1 : L"",
                    tag2 ? tag2 : L"", format, &copy);
    va_end(copy);
}

// Of the logger's own fields only the session goes along; product, library and component are not
// part of this record.
void Logger::LogRecord(const std::wstring& codecId, const std::wstring& deviceId, const std::wstring& osUserId,
                       const std::wstring& licenseId) {
    core_->DispatchRecord(name_.c_str(), sessionId_, codecId, deviceId, osUserId, licenseId);
}

// Each level operation does nothing for a null format.
#define VOR_LEVEL(NAME, LEVEL, CHAR, EMPTY)                 \
    void Logger::NAME(const CHAR* format, ...) {            \
        if (!format) return;                                \
        va_list args;                                       \
        va_start(args, format);                             \
        VLog(LEVEL, EMPTY, EMPTY, format, args);            \
        va_end(args);                                       \
    }
// The error id travels as tag 1 and tag 2 stays empty. EMPTY must have the width of CHAR, or no
// VLog overload fits.
#define VOR_LEVEL_WITH_ID(NAME, LEVEL, CHAR, EMPTY)                  \
    void Logger::NAME(const CHAR* errorId, const CHAR* format, ...) { \
        if (!format) return;                                         \
        va_list args;                                                \
        va_start(args, format);                                      \
        VLog(LEVEL, errorId ? errorId : EMPTY, EMPTY, format, args); \
        va_end(args);                                                \
    }

// One line per overload: the first defines Trace(const char*, ...), which calls the narrow VLog at
// trace level. A new level needs a narrow and a wide line.
VOR_LEVEL(Trace, LogLevel::trace, char, "")
VOR_LEVEL(Trace, LogLevel::trace, wchar_t, L"")
VOR_LEVEL(Debug, LogLevel::debug, char, "")
VOR_LEVEL(Debug, LogLevel::debug, wchar_t, L"")
VOR_LEVEL(Info, LogLevel::info, char, "")
VOR_LEVEL(Info, LogLevel::info, wchar_t, L"")
VOR_LEVEL_WITH_ID(Warn, LogLevel::warn, char, "")
VOR_LEVEL_WITH_ID(Warn, LogLevel::warn, wchar_t, L"")
VOR_LEVEL_WITH_ID(Error, LogLevel::error, char, "")
VOR_LEVEL_WITH_ID(Error, LogLevel::error, wchar_t, L"")
VOR_LEVEL_WITH_ID(Fatal, LogLevel::fatal, char, "")
VOR_LEVEL_WITH_ID(Fatal, LogLevel::fatal, wchar_t, L"")

#undef VOR_LEVEL
#undef VOR_LEVEL_WITH_ID

void Logger::Log(LogLevel level, const char* tag1, const char* tag2, const char* format, ...) {
    // Returns before va_start, so no argument list is left open. Null tags may pass, as VLog
    // replaces them with empty text.
    if (!format) return;
    va_list args;
    va_start(args, format);
    VLog(level, tag1, tag2, format, args);
    va_end(args);
}

void Logger::Log(LogLevel level, const wchar_t* tag1, const wchar_t* tag2, const wchar_t* format, ...) {
    if (!format) return;
    va_list args;
    va_start(args, format);
    VLog(level, tag1, tag2, format, args);
    va_end(args);
}

}  // namespace kesta::vor::internal
