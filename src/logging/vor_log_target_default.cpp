#include "logging/vor_log_target_default.h"

#include <array>
#include <cstdio>
#include <cwchar>
#include <utility>

#include "core/file_utilities.h"
#include "core/text_conversion.h"
#include "core/time_utilities.h"
#include "logging/log_shared.h"
#include "logging/vor_log_paths.h"
#include "logging/vor_log_record.h"
#include "platform/clock.h"
#include "platform/file.h"
#include "platform/text.h"

namespace kesta::vor::internal {

namespace {


// The dated copy's stamp for a given time, laid out as GetLocalTimestampString.
std::wstring FileNameTimestamp(std::int64_t unixMillis) {
    const platform::LocalTime t = platform::localTimeOf(unixMillis / 1000);
    std::array<wchar_t, 64> text{};
    std::swprintf(text.data(), text.size(), L"%d-%d-%04d %02d-%02d-%02d-%.3d", t.month, t.day, t.year, t.hour,
                  t.minute, t.second, static_cast<int>(unixMillis % 1000));
    return text.data();
}

}  // namespace

LogTargetDefault::LogTargetDefault() : LogTargetBase(platform::utf8ToWideLenient("VOR")) {}

LogTargetDefault::~LogTargetDefault() { stream_.close(); }

void LogTargetDefault::SetClock(std::function<std::int64_t()> unixMillis) { clock_ = std::move(unixMillis); }

std::int64_t LogTargetDefault::NowMillis() const { return clock_ ? clock_() : platform::unixTimeMillis(); }

bool LogTargetDefault::OpenStream() { return OpenLogFile(stream_); }

bool LogTargetDefault::Initialize() {
    if (!enabled_) return false;
    if (fullPath_.empty() && !BuildLogPath()) return false;
    std::lock_guard<std::mutex> guard(mutex_);
    if (!OpenStream()) return false;
    lastCheckTime_ = lastRecordTime_ = NowMillis() / 1000;
    RotateBySize();
    opened_ = true;
    return true;
}

bool LogTargetDefault::Close() {
    std::lock_guard<std::mutex> guard(mutex_);
    stream_.close();
    opened_ = false;
    return true;
}

bool LogTargetDefault::WriteNarrow(LogLevel level, std::wstring_view field1, std::wstring_view field2,
                                   std::wstring_view field3, std::wstring_view field4, const char* tag1,
                                   const char* tag2, const char* format, va_list* args, std::int64_t timeMillis) {
    if (level < Threshold()) return true;
    const std::string message = formatLogMessage(format, args, kVorMaxMessageChars);
    std::wstring wideTag1, wideTag2, wideMessage;
    Utf8ToWide(tag1 ? tag1 : "", wideTag1);
    Utf8ToWide(tag2 ? tag2 : "", wideTag2);
    Utf8ToWide(message, wideMessage);
    WriteMessage(timeMillis, level, field1, field2, field3, field4, wideTag1, wideTag2, wideMessage);
    return true;
}

bool LogTargetDefault::WriteWide(LogLevel level, std::wstring_view field1, std::wstring_view field2,
                                 std::wstring_view field3, std::wstring_view field4, const wchar_t* tag1,
                                 const wchar_t* tag2, const wchar_t* format, va_list* args,
                                 std::int64_t timeMillis) {
    if (level < Threshold()) return true;
    const std::wstring message = formatLogMessage(format, args, kVorMaxMessageChars);
    WriteMessage(timeMillis, level, field1, field2, field3, field4, tag1 ? tag1 : L"", tag2 ? tag2 : L"", message);
    return true;
}

void LogTargetDefault::WriteMessage(std::int64_t timeMillis, LogLevel level, std::wstring_view field1,
                                    std::wstring_view field2, std::wstring_view field3, std::wstring_view field4,
                                    std::wstring_view tag1, std::wstring_view tag2, std::wstring_view message) {
    std::lock_guard<std::mutex> guard(mutex_);
    CheckSizeWhenDue();
    WriteLine(FormatRecord(timeMillis, level, field1, field2, field3, field4, tag1, tag2, message));
}

bool LogTargetDefault::WriteRecord(std::wstring_view sessionId, std::wstring_view codecId,
                                   std::wstring_view deviceId, std::wstring_view osUserId,
                                   std::wstring_view licenseId) {
    std::lock_guard<std::mutex> guard(mutex_);
    CheckSizeWhenDue();
    WriteLine(FormatStructuredRecord(sessionId, codecId, deviceId, osUserId, licenseId));
    return true;
}

void LogTargetDefault::CheckSizeWhenDue() {
    // Compares the previous record's time, so the check runs at most hourly and
    // only while records are written; a failed check is tried at the next write.
    if (lastRecordTime_ - lastCheckTime_ >= kVorSizeCheckIntervalSeconds && RotateBySize())
        lastCheckTime_ = lastRecordTime_;
}

void LogTargetDefault::WriteLine(std::wstring_view record) {
    if (!stream_.valid()) return;
    lineBytes_.clear();
    platform::appendUtf8Lenient(lineBytes_, record);
    lineBytes_ += "\r\n";
    // One write in append mode: records of other processes never overlap it,
    // and one that does not fit whole is taken back.
    stream_.writeWhole(lineBytes_.data(), lineBytes_.size());
}

std::wstring LogTargetDefault::FormatRecord(std::int64_t timeMillis, LogLevel /*level*/, std::wstring_view field1,
                                            std::wstring_view /*field2*/, std::wstring_view field3,
                                            std::wstring_view field4, std::wstring_view tag1,
                                            std::wstring_view /*tag2*/, std::wstring_view message) {
    const std::wstring timestamp = FormatTimestamp(timeMillis);
    const std::wstring shown = MaskLogMessage(message);
    std::wstring component(field3);
    if (!field4.empty()) {
        component += L'_';
        component += field4;
    }
    const RecordPair pairs[] = {
        {L"SessionID", field1},
        {L"Timestamp", timestamp},
        {L"ThreadID", threadIdText()},
        {L"Component", component},
        {L"ErrorID", tag1},
        {L"Description", shown, true},
    };
    // ErrorID and Description only when they have a value.
    return JoinRecordFields(std::span(pairs, pairs + (tag1.empty() ? 4 : 5)),
                            shown.empty() ? std::span<const RecordPair>() : std::span(pairs + 5, 1));
}

std::wstring LogTargetDefault::FormatStructuredRecord(std::wstring_view sessionId, std::wstring_view codecId,
                                                      std::wstring_view deviceId, std::wstring_view osUserId,
                                                      std::wstring_view licenseId) {
    const std::wstring timestamp = FormatTimestamp(0);
    const RecordPair pairs[] = {
        {L"SessionID", sessionId}, {L"Timestamp", timestamp}, {L"ThreadID", threadIdText()},
        {L"CodecID", codecId},     {L"DeviceID", deviceId},   {L"OSUserID", osUserId},
        {L"LicenseId", licenseId},
    };
    return JoinRecordFields(std::span(pairs, licenseId.empty() ? 6 : 7));
}

std::wstring LogTargetDefault::FormatTimestamp(std::int64_t timeMillis) {
    const std::int64_t ms = timeMillis != 0 ? timeMillis : NowMillis();
    const std::int64_t seconds = ms / 1000;
    lastRecordTime_ = seconds;
    // Records come many to a second: the local time is looked up once for each.
    if (stampSecond_ != seconds || stampDateTime_.empty()) {
        stampDateTime_ = platform::formatLocalTimeC(seconds, "%Y-%m-%dT%X");
        stampOffset_ = platform::formatLocalTimeC(seconds, "%z");
        stampSecond_ = seconds;
    }
    std::array<char, 128> text{};
    std::snprintf(text.data(), text.size(), "%s:%.3d%s", stampDateTime_.c_str(), static_cast<int>(ms % 1000),
                  stampOffset_.c_str());
    return platform::utf8ToWideLenient(text.data());
}

std::wstring LogTargetDefault::JoinRecordFields(std::span<const RecordPair> pairs,
                                                std::span<const RecordPair> more) const {
    std::wstring out;
    std::size_t size = 0;
    for (const auto& part : {pairs, more})
        for (const RecordPair& pair : part) size += pair.name.size() + pair.value.size() + separator_.size() + 3;
    out.reserve(size);
    bool first = true;
    for (const auto& part : {pairs, more}) {
        for (const RecordPair& pair : part) {
            if (!first) out += separator_;
            first = false;
            out += pair.name;
            out += L'=';
            if (pair.quoted) out += L'"';
            AppendEscapedRecordValue(out, pair.value);
            if (pair.quoted) out += L'"';
        }
    }
    return out;
}

bool LogTargetDefault::RotateBySize() {
    {
        platform::File probe = platform::File::open(NativeLogPath(fullPath_), platform::FileAccess::read,
                                                    platform::FileDisposition::openExisting);
        if (!probe.valid()) return false;
        const auto size = probe.size();
        if (!size) return false;
        if (*size < kVorLogRotationSize) return true;
    }
    stream_.close();
    // The live log is emptied only once all of it is in the dated copy.
    const std::wstring rotated = RotatedFileName();
    if (!rotated.empty() && AppendFileContent(fullPath_, rotated)) TruncateLogFile();
    return OpenStream();
}

std::wstring LogTargetDefault::RotatedFileName() const {
    if (fullPath_.empty()) return {};
    std::wstring stamp;
    if (clock_) stamp = FileNameTimestamp(clock_());
    else if (!GetLocalTimestampString(stamp)) return {};
    const std::size_t dot = ExtensionStart(fullPath_);
    std::wstring name = fullPath_.substr(0, dot);
    name += L' ';
    name += stamp;
    if (dot != std::wstring::npos) name += fullPath_.substr(dot);
    return name;
}

bool LogTargetDefault::TruncateLogFile() { return TruncateFile(fullPath_); }

}  // namespace kesta::vor::internal
