// The current generation's log targets: UTF-8 records of name=value pairs.
// LoggingCore owns the targets registered with it and hands each message to
// those of the message's logger name.
#pragma once

#include <atomic>
#include <cstdarg>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>

#include "logging/log_level.h"
#include "platform/file.h"

namespace kesta::vor::internal {

class LogTargetBase {
public:
    explicit LogTargetBase(std::wstring name);
    virtual ~LogTargetBase();
    LogTargetBase(const LogTargetBase&) = delete;
    LogTargetBase& operator=(const LogTargetBase&) = delete;

    // (Re)opens the log file for appending.
    virtual bool OpenStream() = 0;
    // Prepares path and stream and runs the first size check.
    virtual bool Initialize() = 0;
    virtual bool Close() = 0;
    // A structured record of the pairs SessionID, Timestamp, ThreadID, CodecID,
    // DeviceID, OSUserID and (when not empty) LicenseId, whatever the threshold.
    virtual bool WriteRecord(std::wstring_view sessionId, std::wstring_view codecId, std::wstring_view deviceId,
                             std::wstring_view osUserId, std::wstring_view licenseId) = 0;
    // One message. Fields 1 to 4 are the logger's SessionID, product, library and
    // component; tag 1 is the error id. `args` null means `format` is the
    // finished message. `timeMillis` 0 means now.
    virtual bool WriteNarrow(LogLevel level, std::wstring_view field1, std::wstring_view field2,
                             std::wstring_view field3, std::wstring_view field4, const char* tag1, const char* tag2,
                             const char* format, va_list* args, std::int64_t timeMillis) = 0;
    virtual bool WriteWide(LogLevel level, std::wstring_view field1, std::wstring_view field2,
                           std::wstring_view field3, std::wstring_view field4, const wchar_t* tag1,
                           const wchar_t* tag2, const wchar_t* format, va_list* args, std::int64_t timeMillis) = 0;

    // Chooses the threshold from the marker files beside the current file name.
    void SelectLevelFromMarkerFiles();
    // Points the target at a bare file name in the temp folder (null or empty:
    // the current name). False, and the target disabled, for a name with a folder part.
    // Meant for set-up, before the target is registered and written to.
    bool SetLogFile(const wchar_t* fileName);

    const std::wstring& Name() const { return name_; }
    LogLevel Threshold() const;
    // Registrations with the logging core, counted under the target's own lock.
    int AddRegistration();
    int RegistrationCount() const;

protected:
    // Full path = temp folder + file name; false when either cannot be had.
    bool BuildLogPath();
    // Opens the full path for appending into `stream`, creating the file.
    bool OpenLogFile(platform::File& stream) const;

    std::wstring name_;
    std::wstring separator_ = L" ";
    std::wstring fileName_ = L"VORClientDefault.log";
    std::wstring fullPath_;
    // Read by writers before they take the target's mutex.
    std::atomic<LogLevel> threshold_{LogLevel::info};
    platform::File stream_;
    bool enabled_ = true;
    bool opened_ = false;
    mutable std::mutex registrationLock_;
    int registrations_ = 0;
};

}  // namespace kesta::vor::internal
