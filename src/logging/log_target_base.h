// The abstract log target of the legacy generation: a named sink the registry
// hands finished messages to, writing one file in the temp folder at a
// threshold chosen by marker files there.
#pragma once

#include <atomic>
#include <cstdarg>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>

#include "logging/log_level.h"
#include "logging/log_shared.h"
#include "platform/file.h"

namespace emra {

// Line encodings of a target.
inline constexpr std::int32_t kEncodingUtf16le = 1;

class LogTargetBase {
public:
    explicit LogTargetBase(std::wstring name);
    virtual ~LogTargetBase();
    LogTargetBase(const LogTargetBase&) = delete;
    LogTargetBase& operator=(const LogTargetBase&) = delete;

    // Opens the log file for appending into `file`.
    virtual bool openFile(platform::File& file) = 0;
    // Makes the target ready to write; the registry runs it on registration.
    virtual bool initialize() = 0;
    virtual bool close() = 0;
    // Writes one line. `args` null means `format` is the finished message and is
    // not formatted again. `timeMillis` is ms since 1970, 0 for now.
    virtual bool writeNarrow(LogLevel level, std::wstring_view field1, std::wstring_view field2,
                             std::wstring_view field3, std::wstring_view field4, std::string_view field5,
                             std::string_view field6, const char* format, va_list* args,
                             std::int64_t timeMillis) = 0;
    virtual bool writeWide(LogLevel level, std::wstring_view field1, std::wstring_view field2,
                           std::wstring_view field3, std::wstring_view field4, std::wstring_view field5,
                           std::wstring_view field6, const wchar_t* format, va_list* args,
                           std::int64_t timeMillis) = 0;

    // Threshold = `defaultLevel`, lowered by "<file stem>.trace" / ".debug", then
    // "ikt.trace" / "ikt.debug" in the temp folder.
    void selectLevelFromMarkerFiles(LogLevel defaultLevel);
    // Points the target at `fileName` in the temp folder and checks it can be
    // opened; the result is also kept as `enabled()`.
    bool setLogFile(std::wstring_view fileName = kLegacyLogFileName);
    // Full path = temp folder (created when missing) + file name.
    bool buildLogPath();

    const std::wstring& name() const { return name_; }
    const std::wstring& fileName() const { return fileName_; }
    const std::filesystem::path& fullPath() const { return fullPath_; }
    LogLevel threshold() const { return threshold_.load(std::memory_order_relaxed); }
    bool enabled() const { return enabled_; }
    bool opened() const { return opened_; }

    // Registration bookkeeping of the registry; returns the new count.
    std::int32_t addRegistration();
    std::int32_t dropRegistration();
    std::int32_t registrationCount() const;

protected:
    std::wstring name_;
    std::wstring separator_ = L" | ";
    std::wstring fileName_ = L"EMRA.log";
    std::filesystem::path fullPath_;
    // Written by re-initialisation while other threads write lines.
    std::atomic<LogLevel> threshold_{LogLevel::info};
    platform::File file_;
    bool enabled_ = true;
    bool opened_ = false;
    std::int32_t registrationCount_ = 0;
    mutable std::mutex registrationLock_;
    std::int32_t encoding_ = kEncodingUtf16le;
};

}  // namespace emra
