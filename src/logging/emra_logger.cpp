/*
 * Passes printf-style log calls, narrow or wide, to a LogTargetRegistry together with the logger's
 * name and four context fields. The level methods and log collect their variadic arguments into a
 * va_list and call vlog, which hands the unformatted message to the registry's dispatch. No level
 * is filtered here, so that decision is left to the receiving side. A null format drops the
 * message silently, and null tags become empty strings.
 */
#include "logging/emra_logger.h"

#include "logging/log_target_registry.h"
#include "platform/no_destructor.h"

namespace emra {

namespace {

// Returns the caller's pointer itself, not a copy; only null is replaced, by a literal that lives
// for the whole program.
const char* orEmpty(const char* text) { return text ? text : ""; }
const wchar_t* orEmpty(const wchar_t* text) { return text ? text : L""; }

}  // namespace

Logger::Logger() : Logger(L"IKT", LogTargetRegistry::instance()) {}

// The registry is held by pointer and not owned, so it must outlive the logger.
Logger::Logger(std::wstring name, LogTargetRegistry& registry) : registry_(&registry), name_(std::move(name)) {}

Logger::~Logger() = default;

void Logger::setContextField(int index, std::wstring value) {
    // Indexes count from 1: field 1 is context_[0] and field 4 is context_[3]. Others, such as 0
    // or 5, are ignored.
    if (index >= 1 && index <= 4) context_[static_cast<std::size_t>(index - 1)] = std::move(value);
}

const std::wstring& Logger::contextField(int index) const {
    // Gives an out-of-range index a string to refer to after the call returns; it is never
    // destroyed, so the reference holds during process exit too.
    static const platform::NoDestructor<std::wstring> kNone;
    return index >= 1 && index <= 4 ? context_[static_cast<std::size_t>(index - 1)] : kNone.get();
}

// Each variadic form hands its arguments to vlog.
#define EMRA_FORWARD(LEVEL, TAG1, TAG2)       \
    do {                                      \
        if (!format) return;                  \
        va_list args;                         \
        va_start(args, format);               \
        vlog(LEVEL, TAG1, TAG2, format, args); \
        va_end(args);                         \
    } while (false)

// The macro expands inside each method because va_start works only in the variadic function
// itself, and it needs the last named parameter to be called `format`.
void Logger::trace(const char* format, ...) { EMRA_FORWARD(LogLevel::trace, "", ""); }
void Logger::trace(const wchar_t* format, ...) { EMRA_FORWARD(LogLevel::trace, L"", L""); }
void Logger::debug(const char* format, ...) { EMRA_FORWARD(LogLevel::debug, "", ""); }
void Logger::debug(const wchar_t* format, ...) { EMRA_FORWARD(LogLevel::debug, L"", L""); }
void Logger::info(const char* format, ...) { EMRA_FORWARD(LogLevel::info, "", ""); }
void Logger::info(const wchar_t* format, ...) { EMRA_FORWARD(LogLevel::info, L"", L""); }
// The single tag fills the first tag slot and the second stays empty.
void Logger::warn(const char* tag, const char* format, ...) { EMRA_FORWARD(LogLevel::warn, orEmpty(tag), ""); }
void Logger::warn(const wchar_t* tag, const wchar_t* format, ...) { EMRA_FORWARD(LogLevel::warn, orEmpty(tag), L""); }
void Logger::error(const char* tag, const char* format, ...) { EMRA_FORWARD(LogLevel::error, orEmpty(tag), ""); }
void Logger::error(const wchar_t* tag, const wchar_t* format, ...) {
    EMRA_FORWARD(LogLevel::error, orEmpty(tag), L"");
}
void Logger::fatal(const char* tag, const char* format, ...) { EMRA_FORWARD(LogLevel::fatal, orEmpty(tag), ""); }
void Logger::fatal(const wchar_t* tag, const wchar_t* format, ...) {
    EMRA_FORWARD(LogLevel::fatal, orEmpty(tag), L"");
}
void Logger::log(LogLevel level, const char* tag1, const char* tag2, const char* format, ...) {
    EMRA_FORWARD(level, orEmpty(tag1), orEmpty(tag2));
}
void Logger::log(LogLevel level, const wchar_t* tag1, const wchar_t* tag2, const wchar_t* format, ...) {
    EMRA_FORWARD(level, orEmpty(tag1), orEmpty(tag2));
}

#undef EMRA_FORWARD

void Logger::vlog(LogLevel level, const char* tag1, const char* tag2, const char* format, va_list args) {
    // Repeated here because vlog can also be called directly with a va_list, without passing the
    // macro's test.
    if (!format) return;
    // A copy the targets can each restart from.
    va_list own;
    va_copy(own, args);
    registry_->dispatch(name_.c_str(), level, context_[0], context_[1], context_[2], context_[3], orEmpty(tag1),
                        orEmpty(tag2), format, &own);
    va_end(own);
}

void Logger::vlog(LogLevel level, const wchar_t* tag1, const wchar_t* tag2, const wchar_t* format, va_list args) {
    if (!format) return;
    // A va_list parameter may have decayed to a pointer on platforms where the type is an array,
    // so &args could have the wrong type. The local copy has a proper address to pass, and needs
    // its own va_end once dispatch has returned.
    va_list own;
    va_copy(own, args);
    registry_->dispatch(name_.c_str(), level, context_[0], context_[1], context_[2], context_[3], orEmpty(tag1),
                        orEmpty(tag2), format, &own);
    va_end(own);
}

}  // namespace emra
