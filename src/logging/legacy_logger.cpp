/*
 * Turns printf-style calls into finished messages and passes them to the registry while a named
 * semaphore is held. A level function packs its arguments for logNarrow or logWide, which check
 * the level's switch, format on the stack and call write(). All switches start off, so the level
 * functions write nothing until initialize() has run. The constructor creates the semaphore and
 * the target and registers the target; the destructor removes it from the registry before freeing
 * it.
 */
#include "logging/legacy_logger.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cwchar>
#include <string>

#include "logging/log_shared.h"
#include "logging/log_target_default.h"
#include "logging/log_target_registry.h"
#include "platform/named_sync.h"
#include "platform/no_destructor.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "platform/text.h"

#ifndef TEVLIB_BUILD_VERSION
#error "TEVLIB_BUILD_VERSION must name the build version text"
#endif

namespace {

constexpr wchar_t kLoggerName[] = L"IKT";
constexpr wchar_t kBuildVersion[] = L"" TEVLIB_BUILD_VERSION;
constexpr wchar_t kComponentTevLib[] = L"TEVLib";
// The start line always reports this verbosity, whatever the threshold.
constexpr int kReportedVerbosity = 4;
// Bounds how long a logging call may block: when the semaphore is not obtained in this time, the
// message is dropped and the caller goes on.
constexpr auto kSemaphoreWait = std::chrono::milliseconds(1000);
// Includes the terminating NUL, so 1022 characters of text remain. For narrow messages these are
// bytes, and the cut may fall inside a UTF-8 sequence.
constexpr std::size_t kMessageBufferChars = 1023;
constexpr std::size_t kStartLineBufferChars = 1024;
constexpr std::size_t kAsciiComponentChars = 64;
constexpr LogLevel kSwitchLevels[] = {LogLevel::trace, LogLevel::debug, LogLevel::info,
                                      LogLevel::warn,  LogLevel::error, LogLevel::fatal};

}  // namespace

struct Logger::SemaphoreHolder {
    std::unique_ptr<platform::NamedSemaphore> semaphore;
    bool held = false;
};

// The language runs the initialisation of a local static exactly once, even when several threads
// make the first call together.
Logger& Logger::getInstance() {
    // Never destroyed: detached workers log through it while the process exits.
    static platform::NoDestructor<Logger> instance;
    return instance.get();
}

Logger::Logger() : emra::Logger(kLoggerName, emra::LogTargetRegistry::instance()) {
    const auto temp = platform::tempFolder();
    if (!temp.empty() && !platform::fileExists(temp)) platform::createPrivateDirectories(temp);

    semaphore_ = std::make_unique<SemaphoreHolder>();
    // May leave a null pointer; write() tests for it and then drops every message.
    semaphore_->semaphore = platform::NamedSemaphore::create(kLegacyLogSemaphoreName);

    target_ = std::make_unique<emra::LogTargetDefault>();
    target_->selectLevelFromMarkerFiles(LogLevel::info);
    // Has to come before addTarget(): registration initialises the target, and a target whose file
    // could not be opened here is disabled and refuses that.
    target_->setLogFile(kLegacyLogFileName);
    registry_->addTarget(target_.get());

    // Process id and logger name are fixed from here on; the third field stays empty until
    // initialize() fills it.
    context_[0] = std::to_wstring(platform::currentProcessId());
    context_[1] = kLoggerName;
}

Logger::~Logger() {
    semaphore_.reset();
    // The registry was given a plain pointer, so the target must leave it before being freed.
    registry_->removeTarget(target_.get());
    target_.reset();
}

// Maps levels 10 to 60 onto indexes 0 to 5: info is 30 / 10 - 1 = 2. Values outside share the
// trace switch: none gives 70 / 10 - 1 = 6, which is past the end, and 0 gives -1, which becomes a
// huge unsigned number, so both fall back to index 0.
std::atomic<bool>& Logger::levelSwitch(LogLevel level) {
    const auto index = static_cast<std::size_t>(static_cast<int>(level) / 10 - 1);
    return levelOn_[index < levelOn_.size() ? index : 0];
}

void Logger::initialize() {
    std::lock_guard<std::mutex> guard(initializeLock_);
    // The target has its file name by now, so the markers looked for are "Zolan.trace" and
    // "Zolan.debug", then the "ikt" pair.
    target_->selectLevelFromMarkerFiles(LogLevel::info);
    // Set before any switch comes on, and never rewritten, so writers that see
    // a switch on read it without a lock.
    if (context_[2] != kComponentTevLib) context_[2] = kComponentTevLib;
    // With a threshold of info (30), info to fatal come on while trace and debug stay as they are.
    // A later call can thus add levels but not remove them. The release store pairs with the
    // acquire load in logNarrow and logWide, which makes the third context field visible to them.
    for (LogLevel level : kSwitchLevels) {
        if (target_->threshold() <= level) levelSwitch(level).store(true, std::memory_order_release);
    }

    wchar_t line[kStartLineBufferChars];
    std::swprintf(line, kStartLineBufferChars, L"Build Version - %ls", kBuildVersion);
    // Goes straight to write(), so no level switch is consulted; the component text serves as both
    // third and fourth field.
    write(LogLevel::info, context_[0], context_[1], context_[2], context_[2], line);
    std::swprintf(line, kStartLineBufferChars, L"Logging Level verbosity Set  to %d", kReportedVerbosity);
    write(LogLevel::info, context_[0], context_[1], context_[2], context_[2], line);
}

void Logger::logNarrow(LogLevel level, const char* component, const char* format, va_list args) {
    // Tested before any formatting, so a call at a level that is off costs little more than one
    // atomic load.
    if (!format || !levelSwitch(level).load(std::memory_order_acquire)) return;
    char message[kMessageBufferChars];
    // Longer text is cut and still terminated. A negative result is a formatting error; the line
    // is then written with an empty message.
    if (std::vsnprintf(message, sizeof message, format, args) < 0) message[0] = '\0';
    // Components are short ASCII names: widened on the stack as they are.
    std::array<wchar_t, kAsciiComponentChars> ascii;
    // Declared outside the branches because wideComponent only points into this string or the
    // array above, and both must live until write() returns. A null component leaves the view
    // empty.
    std::wstring converted;
    std::wstring_view wideComponent;
    if (component) {
        const std::string_view narrow(component);
        // Exactly 64 characters still fit, as the view carries its length and needs no NUL; 65
        // take the converting path. Copying char by char is right only for ASCII, where each byte
        // is one character.
        if (narrow.size() <= ascii.size() && platform::isAscii(narrow)) {
            std::copy(narrow.begin(), narrow.end(), ascii.begin());
            wideComponent = std::wstring_view(ascii.data(), narrow.size());
        } else {
            converted = platform::utf8ToWideLenient(narrow);
            wideComponent = converted;
        }
    }
    write(level, context_[0], context_[1], context_[2], wideComponent, message);
}

void Logger::logWide(LogLevel level, const wchar_t* component, const wchar_t* format, va_list args) {
    if (!format || !levelSwitch(level).load(std::memory_order_acquire)) return;
    wchar_t message[kMessageBufferChars];
    // Makes the buffer a valid empty string in case formatting fails before it stores anything.
    message[0] = L'\0';
    // On overflow the text is cut to the buffer and the call answers -1.
    std::vswprintf(message, kMessageBufferChars, format, args);
    message[kMessageBufferChars - 1] = L'\0';
    // A string view must not be built from a null pointer, so a missing component becomes an empty
    // text.
    write(level, context_[0], context_[1], context_[2], component ? component : L"", message);
}

void Logger::write(LogLevel level, const std::wstring& field1, const std::wstring& field2,
                   const std::wstring& field3, std::wstring_view component, const char* message) {
    // Every outcome of the wait other than signaled, a timeout included, drops the message without
    // telling the caller.
    if (!semaphore_->semaphore || semaphore_->semaphore->wait(kSemaphoreWait) != platform::WaitResult::signaled)
        return;
    semaphore_->held = true;
    registry_->dispatch(name_.c_str(), level, field1, field2, field3, component, std::string_view(),
                        std::string_view(), message, nullptr);
    semaphore_->held = false;
    if (!semaphore_->semaphore->release()) semaphore_->held = true;
}

// Differs from the narrow overload only in the character type of the message and the two empty
// fields; a change to the locking belongs in both.
void Logger::write(LogLevel level, const std::wstring& field1, const std::wstring& field2,
                   const std::wstring& field3, std::wstring_view component, const wchar_t* message) {
    if (!semaphore_->semaphore || semaphore_->semaphore->wait(kSemaphoreWait) != platform::WaitResult::signaled)
        return;
    semaphore_->held = true;
    registry_->dispatch(name_.c_str(), level, field1, field2, field3, component, std::wstring_view(),
                        std::wstring_view(), message, nullptr);
    semaphore_->held = false;
    if (!semaphore_->semaphore->release()) semaphore_->held = true;
}

// Variadic arguments cannot be passed on as they are, so each generated function wraps them in a
// va_list. CHAR and IMPL must match: char with logNarrow, wchar_t with logWide.
#define TEVLIB_LEVEL_FUNCTION(NAME, LEVEL, CHAR, IMPL)                   \
    void Logger::NAME(const CHAR* component, const CHAR* format, ...) { \
        va_list args;                                                   \
        va_start(args, format);                                         \
        IMPL(LEVEL, component, format, args);                           \
        va_end(args);                                                   \
    }

// These lines must agree with the declarations in the header; debug exists only in the wide form.
TEVLIB_LEVEL_FUNCTION(logTrace, LogLevel::trace, char, logNarrow)
TEVLIB_LEVEL_FUNCTION(logTrace, LogLevel::trace, wchar_t, logWide)
TEVLIB_LEVEL_FUNCTION(logDebug, LogLevel::debug, wchar_t, logWide)
TEVLIB_LEVEL_FUNCTION(logInfo, LogLevel::info, char, logNarrow)
TEVLIB_LEVEL_FUNCTION(logInfo, LogLevel::info, wchar_t, logWide)
TEVLIB_LEVEL_FUNCTION(logWarn, LogLevel::warn, char, logNarrow)
TEVLIB_LEVEL_FUNCTION(logWarn, LogLevel::warn, wchar_t, logWide)
TEVLIB_LEVEL_FUNCTION(logError, LogLevel::error, char, logNarrow)
TEVLIB_LEVEL_FUNCTION(logError, LogLevel::error, wchar_t, logWide)
TEVLIB_LEVEL_FUNCTION(logFatal, LogLevel::fatal, char, logNarrow)
TEVLIB_LEVEL_FUNCTION(logFatal, LogLevel::fatal, wchar_t, logWide)

#undef TEVLIB_LEVEL_FUNCTION
