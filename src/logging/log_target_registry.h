// Maps a logger name to the targets registered under it, in registration order,
// and hands each message to all of them. The registry owns no target.
#pragma once

#include <cstdarg>
#include <cstdint>
#include <map>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

#include "logging/log_level.h"

namespace emra {

class LogTargetBase;

class LogTargetRegistry {
public:
    // The process-wide registry, created on first use.
    static LogTargetRegistry& instance();

    LogTargetRegistry() = default;
    LogTargetRegistry(const LogTargetRegistry&) = delete;
    LogTargetRegistry& operator=(const LogTargetRegistry&) = delete;

    // Initialises the target and registers it under its name, once per name.
    // False for a null target or a failed initialisation (then not registered).
    bool addTarget(LogTargetBase* target);
    // Unregisters the target; at its last registration it is closed as well,
    // and the result is that of the close. The caller deletes the target.
    bool removeTarget(LogTargetBase* target);

    // Writes one message to every target under `name`; `args` null means the
    // format is the finished message.
    void dispatch(const wchar_t* name, LogLevel level, std::wstring_view field1, std::wstring_view field2,
                  std::wstring_view field3, std::wstring_view field4, std::string_view field5,
                  std::string_view field6, const char* format, va_list* args);
    void dispatch(const wchar_t* name, LogLevel level, std::wstring_view field1, std::wstring_view field2,
                  std::wstring_view field3, std::wstring_view field4, std::wstring_view field5,
                  std::wstring_view field6, const wchar_t* format, va_list* args);

    std::size_t targetCount(std::wstring_view name) const;

private:
    // Registration is rare; dispatches share the lock so a target cannot be
    // unregistered and closed in the middle of a write.
    mutable std::shared_mutex lock_;
    std::map<std::wstring, std::vector<LogTargetBase*>, std::less<>> targets_;
};

}  // namespace emra
