// The current generation's registry of log targets: maps a logger name to the
// targets registered under it and owns them. One per process, shared by every
// logger and never destroyed.
#pragma once

#include <cstdarg>
#include <map>
#include <memory>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

#include "logging/log_level.h"

namespace kesta::vor::internal {

class LogTargetBase;

class LoggingCore {
public:
    static std::shared_ptr<LoggingCore> GetInstance();

    LoggingCore() = default;
    ~LoggingCore();
    LoggingCore(const LoggingCore&) = delete;
    LoggingCore& operator=(const LoggingCore&) = delete;

    // Initialises the target and registers it under its name, once; the core
    // keeps it until it is destroyed. False for none or a failed initialisation.
    bool AddTarget(std::unique_ptr<LogTargetBase> target);

    void Dispatch(const wchar_t* name, LogLevel level, std::wstring_view field1, std::wstring_view field2,
                  std::wstring_view field3, std::wstring_view field4, const char* tag1, const char* tag2,
                  const char* format, va_list* args);
    void Dispatch(const wchar_t* name, LogLevel level, std::wstring_view field1, std::wstring_view field2,
                  std::wstring_view field3, std::wstring_view field4, const wchar_t* tag1, const wchar_t* tag2,
                  const wchar_t* format, va_list* args);
    void DispatchRecord(const wchar_t* name, std::wstring_view sessionId, std::wstring_view codecId,
                        std::wstring_view deviceId, std::wstring_view osUserId, std::wstring_view licenseId);

    // Deletes every registered target.
    void ReleaseTargets();

private:
    template <typename Write>
    void forEachTarget(const wchar_t* name, Write&& write);

    mutable std::shared_mutex lock_;  // registration is rare; dispatches share it
    std::vector<std::unique_ptr<LogTargetBase>> owned_;
    std::map<std::wstring, std::vector<LogTargetBase*>, std::less<>> targets_;
};

}  // namespace kesta::vor::internal
