// The current generation's file target "VOR": one UTF-8 record of name=value
// pairs per message, ended by CR LF, in a log in the temp folder that is copied
// to a dated name and emptied once it reaches 2 MiB.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "logging/vor_log_target.h"

namespace kesta::vor::internal {

// A size check copies the log aside and empties it from this size on.
inline constexpr std::uint64_t kVorLogRotationSize = 2097152;
// A size check runs when records span at least this long since the last one.
inline constexpr std::int64_t kVorSizeCheckIntervalSeconds = 3600;
// Messages longer than this many characters are cut.
inline constexpr std::size_t kVorMaxMessageChars = 4094;

// One name=value pair of a record, its value already escaped UTF-8; a quoted
// value is put in double quotes.
struct RecordPair {
    std::string_view name;
    std::string_view value;
    bool quoted = false;
};

class LogTargetDefault : public LogTargetBase {
public:
    LogTargetDefault();
    ~LogTargetDefault() override;

    bool OpenStream() override;
    bool Initialize() override;
    bool Close() override;
    bool WriteRecord(std::wstring_view sessionId, std::wstring_view codecId, std::wstring_view deviceId,
                     std::wstring_view osUserId, std::wstring_view licenseId) override;
    bool WriteNarrow(LogLevel level, std::wstring_view field1, std::wstring_view field2, std::wstring_view field3,
                     std::wstring_view field4, const char* tag1, const char* tag2, const char* format,
                     va_list* args, std::int64_t timeMillis) override;
    bool WriteWide(LogLevel level, std::wstring_view field1, std::wstring_view field2, std::wstring_view field3,
                   std::wstring_view field4, const wchar_t* tag1, const wchar_t* tag2, const wchar_t* format,
                   va_list* args, std::int64_t timeMillis) override;

    // Copies a log of kVorLogRotationSize bytes or more to its dated name and
    // empties it. False when the size cannot be read or the log not reopened.
    bool RotateBySize();
    // "<full path without extension> <M-d-yyyy hh-mm-ss-mmm><extension>".
    std::wstring RotatedFileName() const;
    bool TruncateLogFile();

    const std::wstring& FileName() const { return fileName_; }
    const std::wstring& FullPath() const { return fullPath_; }
    bool Enabled() const { return enabled_; }
    bool Opened() const { return opened_; }
    // The clock (ms since 1970) behind "now" and the dated copy's name.
    void SetClock(std::function<std::int64_t()> unixMillis);

private:
    // These run under the mutex, in the target's kept buffers.
    // Appends the record of one message, without line end, as UTF-8 to `out`:
    // masked, escaped, joined. Tag 1 and the message are well-formed UTF-8.
    // Neither the level, nor field 2 (the product), nor tag 2 is printed.
    void AppendRecord(std::string& out, std::int64_t timeMillis, std::wstring_view field1, std::wstring_view field3,
                      std::wstring_view field4, std::string_view tag1, std::string_view message);
    // The record WriteRecord writes, stamped now, appended to `out`.
    void AppendStructuredRecord(std::string& out, std::wstring_view sessionId, std::wstring_view codecId,
                                std::wstring_view deviceId, std::wstring_view osUserId, std::wstring_view licenseId);
    // Local "yyyy-mm-ddThh:mm:ss:mmm+hhmm" of ms since 1970 (0: now); remembers
    // the seconds as the last record time. Valid until the next call.
    std::string_view FormatTimestamp(std::int64_t timeMillis);
    // name=value pairs joined by the separator, those of `more` after `pairs`,
    // appended to `out` as UTF-8.
    void JoinRecordFields(std::string& out, std::span<const RecordPair> pairs,
                          std::span<const RecordPair> more = {});
    // A record goes out in one write with its line end, so writers of one
    // process never interleave inside a record.
    void CheckSizeWhenDue();
    // Writes lineBytes_ and its line end.
    void WriteLine();
    // Takes the mutex, checks the size when due and writes the message's record.
    void WriteMessage(std::int64_t timeMillis, std::wstring_view field1, std::wstring_view field3,
                      std::wstring_view field4, std::string_view tag1, std::string_view message);
    std::int64_t NowMillis() const;

    std::int64_t lastCheckTime_ = 0;
    std::int64_t lastRecordTime_ = 0;
    // The time stamp's local date and time and offset, for the second they name.
    std::int64_t stampSecond_ = 0;
    std::string stampDateTime_;
    std::string stampOffset_;
    std::string stampText_;
    // A value's escaped UTF-8 form, kept with the wide text it was made from:
    // the session, component and thread repeat from record to record.
    struct EscapedValue {
        std::wstring wide;
        std::string utf8;
        bool made = false;
    };
    std::string_view Escaped(EscapedValue& slot, std::wstring_view wide);
    // The escaped form of UTF-8 text, in a kept buffer.
    static std::string_view Escaped(std::string& slot, std::string_view utf8);
    EscapedValue session_, component_, thread_;
    std::wstring componentText_;
    // The separator in UTF-8, made at the first record.
    std::string separatorUtf8_;
    std::string tag_, message_;
    // The bytes of the record being written, kept for the next one.
    std::string lineBytes_;
    std::function<std::int64_t()> clock_;
    std::mutex mutex_;
};

}  // namespace kesta::vor::internal
