// The legacy file target: UTF-16LE lines in "Zolan.log" in the temp folder,
// shared by every process of the session under a named mutex named after the
// file, renamed aside at start-up when foreign, and copied aside at 10 MiB.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "logging/log_target_base.h"

namespace emra {

// A size check copies the log aside and empties it from this size on.
inline constexpr std::uint64_t kRotationSize = 10485760;
// A size check runs when lines span at least this long since the last one.
inline constexpr std::int64_t kSizeCheckIntervalSeconds = 3600;

class LogTargetDefault : public LogTargetBase {
public:
    LogTargetDefault();
    ~LogTargetDefault() override;

    bool openFile(platform::File& file) override;
    bool initialize() override;
    bool close() override;
    bool writeNarrow(LogLevel level, std::wstring_view field1, std::wstring_view field2, std::wstring_view field3,
                     std::wstring_view field4, std::string_view field5, std::string_view field6, const char* format,
                     va_list* args, std::int64_t timeMillis) override;
    bool writeWide(LogLevel level, std::wstring_view field1, std::wstring_view field2, std::wstring_view field3,
                   std::wstring_view field4, std::wstring_view field5, std::wstring_view field6,
                   const wchar_t* format, va_list* args, std::int64_t timeMillis) override;

    // True when the file starts with a UTF-16 byte order mark, or cannot be read.
    bool hasUtf16Bom() const;
    // Renames a foreign log aside to its dated name unless that name is taken.
    bool rotateAtStartup();
    // Copies a log of kRotationSize bytes or more to its dated name and empties
    // it. False when the size could not be read or the file could not be reopened.
    bool rotateBySize();
    // "<path without extension> <dateTimeSuffix><extension>".
    std::filesystem::path rotatedFileName() const;

    const std::filesystem::path& lastRotatedName() const { return lastRotatedName_; }
    bool usesMutex() const { return useMutex_.load(); }
    // The clock (ms since 1970) behind "now", the record times and dated names.
    void setClock(std::function<std::int64_t()> unixMillis);

private:
    class FileLock;
    // A text of a line: wide, or bytes known to be ASCII, which need no conversion.
    struct LineText {
        std::wstring_view wide;
        std::string_view ascii = {};
        bool isAscii = false;
    };
    // Formats nothing; writes an already formatted message under the file mutex.
    bool writeMessage(LogLevel level, std::wstring_view field1, std::wstring_view field2, std::wstring_view field3,
                      std::wstring_view field4, LineText field5, LineText field6, LineText message,
                      std::int64_t timeMillis);
    // "%x %X" local time (C locale) + ":mmm", appended to `out`; remembers the
    // seconds as the last record time.
    void appendTimestamp(std::wstring& out, std::int64_t timeMillis);
    // The ten fields of one line, joined by the separator, without line end,
    // into lineText_.
    void formatLine(std::int64_t timeMillis, LogLevel level, std::wstring_view field1, std::wstring_view field2,
                    std::wstring_view field3, std::wstring_view field4, LineText field5, LineText field6,
                    LineText message);
    bool writeByteOrderMark(platform::File& file) const;
    bool ensureMutex();
    std::int64_t nowMillis() const;

    std::unique_ptr<NamedMutexHolder> mutexHolder_;
    std::atomic<bool> useMutex_{true};
    std::filesystem::path lastRotatedName_;
    std::int64_t lastCheckTime_ = 0;
    std::int64_t lastRecordTime_ = 0;
    // The time stamp's text up to the milliseconds, for the second it names.
    std::int64_t stampSecond_ = 0;
    std::wstring stampText_;
    // The text of the line being written, kept for the next one.
    std::wstring lineText_;
    // The bytes of the line being written, kept for the next one.
    std::string lineBytes_;
    std::function<std::int64_t()> clock_;
};

}  // namespace emra
