/*
 * Turns log messages into UTF-8 lines and appends them to one file, setting the content aside when
 * it grows too large. Messages are filtered by level and formatted outside the lock; WriteMessage
 * then takes mutex_, runs a size check if one is due, builds the record in lineBytes_ and writes
 * it. WriteRecord follows the same path without the filter. FormatTimestamp leaves behind the time
 * that the next size check looks at. The stream must be open before writing, as Initialize leaves
 * it, or records are dropped.
 */
#include "logging/vor_log_target_default.h"

#include <array>
#include <cstdio>
#include <cwchar>
#include <utility>

#include "core/file_utilities.h"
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
    // Whole seconds go to the calendar lookup and the rest becomes the last field, padded to three
    // digits: 1700000000045 gives second 1700000000 and "045". Month and day are not padded.
    const platform::LocalTime t = platform::localTimeOf(unixMillis / 1000);
    std::array<wchar_t, 64> text{};
    std::swprintf(text.data(), text.size(), L"%d-%d-%04d %02d-%02d-%02d-%.3d", t.month, t.day, t.year, t.hour,
                  t.minute, t.second, static_cast<int>(unixMillis % 1000));
    return text.data();
}

// A UTF-8 text as a record carries it: ASCII as it is, anything else through
// the lenient conversions, so ill-formed bytes become U+FFFD.
std::string_view RecordText(std::string_view utf8, std::string& converted) {
    // The result points into the argument or into `converted`, so both must outlive it.
    if (platform::isAscii(utf8)) return utf8;
    converted.clear();
    platform::appendUtf8Lenient(converted, platform::utf8ToWideLenient(utf8));
    return converted;
}

}  // namespace

LogTargetDefault::LogTargetDefault() : LogTargetBase(platform::utf8ToWideLenient("VOR")) {}

// Takes no lock, so writers must be done with the target by now.
LogTargetDefault::~LogTargetDefault() { stream_.close(); }

// To be set before writing starts: writers read the clock under mutex_, but it is stored here
// without it.
void LogTargetDefault::SetClock(std::function<std::int64_t()> unixMillis) { clock_ = std::move(unixMillis); }

std::int64_t LogTargetDefault::NowMillis() const { return clock_ ? clock_() : platform::unixTimeMillis(); }

// Takes no lock, because Initialize and RotateBySize call it with mutex_ held and a std::mutex
// cannot be locked twice by one thread.
bool LogTargetDefault::OpenStream() { return OpenLogFile(stream_); }

bool LogTargetDefault::Initialize() {
    if (!enabled_) return false;
    if (fullPath_.empty() && !BuildLogPath()) return false;
    std::lock_guard<std::mutex> guard(mutex_);
    if (!OpenStream()) return false;
    // Equal times make the hourly span count from here; with a last check of 0, the next write
    // would already run another check.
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

bool LogTargetDefault::WriteNarrow(LogLevel level, std::wstring_view field1, std::wstring_view /*field2*/,
                                   std::wstring_view field3, std::wstring_view field4, const char* tag1,
                                   const char* /*tag2*/, const char* format, va_list* args,
                                   std::int64_t timeMillis) {
    // A message under the threshold counts as handled, hence true. Testing first spares it the
    // formatting and the lock.
    if (level < Threshold()) return true;
    std::array<char, kVorMaxMessageChars + 1> buffer;
    std::string_view message = formatLogMessage(buffer.data(), kVorMaxMessageChars, format, args);
    // The message, like the tag, ends at its first NUL.
    message = message.substr(0, message.find('\0'));
    // These must live until WriteMessage returns, since the views from RecordText may point into
    // them.
    std::string convertedTag, convertedMessage;
    WriteMessage(timeMillis, field1, field3, field4, RecordText(tag1 ? tag1 : "", convertedTag),
                 RecordText(message, convertedMessage));
    return true;
}

bool LogTargetDefault::WriteWide(LogLevel level, std::wstring_view field1, std::wstring_view /*field2*/,
                                 std::wstring_view field3, std::wstring_view field4, const wchar_t* tag1,
                                 const wchar_t* /*tag2*/, const wchar_t* format, va_list* args,
                                 std::int64_t timeMillis) {
    if (level < Threshold()) return true;
    std::string utf8Tag, utf8Message;
    platform::appendUtf8Lenient(utf8Tag, tag1 ? tag1 : L"");
    platform::appendUtf8Lenient(utf8Message, formatLogMessage(format, args, kVorMaxMessageChars));
    WriteMessage(timeMillis, field1, field3, field4, utf8Tag, utf8Message);
    return true;
}

void LogTargetDefault::WriteMessage(std::int64_t timeMillis, std::wstring_view field1, std::wstring_view field3,
                                    std::wstring_view field4, std::string_view tag1, std::string_view message) {
    std::lock_guard<std::mutex> guard(mutex_);
    // Must come before the record is built: FormatTimestamp overwrites lastRecordTime_, which the
    // check needs as the previous record's time.
    CheckSizeWhenDue();
    lineBytes_.clear();
    AppendRecord(lineBytes_, timeMillis, field1, field3, field4, tag1, message);
    WriteLine();
}

bool LogTargetDefault::WriteRecord(std::wstring_view sessionId, std::wstring_view codecId,
                                   std::wstring_view deviceId, std::wstring_view osUserId,
                                   std::wstring_view licenseId) {
    std::lock_guard<std::mutex> guard(mutex_);
    CheckSizeWhenDue();
    lineBytes_.clear();
    AppendStructuredRecord(lineBytes_, sessionId, codecId, deviceId, osUserId, licenseId);
    WriteLine();
    return true;
}

// With the last check at 1000, a record stamped 4600 is still written unchecked; the next write
// sees a span of 3600, checks, and makes 4600 the new start. Times passed in by callers count too,
// so the span follows the records and not the wall clock.
void LogTargetDefault::CheckSizeWhenDue() {
    // Compares the previous record's time, so the check runs at most hourly and
    // only while records are written; a failed check is tried at the next write.
    if (lastRecordTime_ - lastCheckTime_ >= kVorSizeCheckIntervalSeconds && RotateBySize())
        lastCheckTime_ = lastRecordTime_;
}

void LogTargetDefault::WriteLine() {
    // Without a stream the record is dropped, though the write methods still return true.
    if (!stream_.valid()) return;
    lineBytes_ += "\r\n";
    // One write in append mode: records of other processes never overlap it,
    // and one that does not fit whole is taken back.
    stream_.writeWhole(lineBytes_.data(), lineBytes_.size());
}

void LogTargetDefault::AppendRecord(std::string& out, std::int64_t timeMillis, std::wstring_view field1,
                                    std::wstring_view field3, std::wstring_view field4, std::string_view tag1,
                                    std::string_view message) {
    const std::string_view timestamp = FormatTimestamp(timeMillis);
    // Masking comes before escaping, so it sees the message as logged; whether Description appears
    // depends on the masked text.
    const std::string_view shown = MaskLogMessage(message);
    componentText_.assign(field3);
    if (!field4.empty()) {
        componentText_ += L'_';
        componentText_ += field4;
    }
    // Each value has a buffer of its own, since the array holds views and a shared one would
    // overwrite an earlier value. ErrorID and Description stand at indexes 4 and 5 so that either
    // can be left out: with an empty tag the first span ends at index 3 and Description follows
    // Component directly.
    const RecordPair pairs[] = {
        {"SessionID", Escaped(session_, field1)},
        {"Timestamp", timestamp},
        {"ThreadID", Escaped(thread_, threadIdText())},
        {"Component", Escaped(component_, componentText_)},
        {"ErrorID", Escaped(tag_, tag1)},
        {"Description", Escaped(message_, shown), true},
    };
    // ErrorID and Description only when they have a value.
    JoinRecordFields(out, std::span(pairs, pairs + (tag1.empty() ? 4 : 5)),
                     shown.empty() ? std::span<const RecordPair>() : std::span(pairs + 5, 1));
}

void LogTargetDefault::AppendStructuredRecord(std::string& out, std::wstring_view sessionId,
                                              std::wstring_view codecId, std::wstring_view deviceId,
                                              std::wstring_view osUserId, std::wstring_view licenseId) {
    const std::string_view timestamp = FormatTimestamp(0);
    // Rare records: their own values are escaped afresh each time.
    EscapedValue codec, device, user, license;
    // LicenseId must stay last: it is left out by shortening the span from 7 pairs to 6.
    const RecordPair pairs[] = {
        {"SessionID", Escaped(session_, sessionId)},
        {"Timestamp", timestamp},
        {"ThreadID", Escaped(thread_, threadIdText())},
        {"CodecID", Escaped(codec, codecId)},
        {"DeviceID", Escaped(device, deviceId)},
        {"OSUserID", Escaped(user, osUserId)},
        {"LicenseId", Escaped(license, licenseId)},
    };
    JoinRecordFields(out, std::span(pairs, licenseId.empty() ? 6 : 7));
}

std::string_view LogTargetDefault::Escaped(EscapedValue& slot, std::wstring_view wide) {
    // `made` tells a fresh slot from one that holds an empty text: without it, an empty first
    // value would match the empty `wide` and skip the escaping.
    if (!slot.made || slot.wide != wide) {
        slot.wide.assign(wide);
        slot.utf8.clear();
        platform::appendUtf8Lenient(slot.utf8, wide);
        EscapeRecordValueTail(slot.utf8, 0);
        slot.made = true;
    }
    return slot.utf8;
}

std::string_view LogTargetDefault::Escaped(std::string& slot, std::string_view utf8) {
    // `utf8` must not point into `slot`, which is cleared before the source is read.
    slot.clear();
    AppendEscapedRecordValue(slot, utf8);
    return slot;
}

std::string_view LogTargetDefault::FormatTimestamp(std::int64_t timeMillis) {
    const std::int64_t ms = timeMillis != 0 ? timeMillis : NowMillis();
    const std::int64_t seconds = ms / 1000;
    lastRecordTime_ = seconds;
    // Records come many to a second: the local time is looked up once for each.
    if (stampSecond_ != seconds || stampDateTime_.empty()) {
        // Also reached by a first record whose second is 0, the initial stampSecond_, because the
        // text is still empty. In UTC, 1500 ms gives 1970-01-01T00:00:01 here; :500 and +0000 are
        // added below.
        stampDateTime_ = platform::formatLocalTimeC(seconds, "%Y-%m-%dT%X");
        stampOffset_ = platform::formatLocalTimeC(seconds, "%z");
        stampSecond_ = seconds;
    }
    stampText_ = stampDateTime_;
    appendMillisecondsField(stampText_, static_cast<int>(ms % 1000));
    stampText_ += stampOffset_;
    return stampText_;
}

void LogTargetDefault::JoinRecordFields(std::string& out, std::span<const RecordPair> pairs,
                                        std::span<const RecordPair> more) {
    if (separatorUtf8_.empty()) platform::appendUtf8Lenient(separatorUtf8_, separator_);
    // Shared by both lists, so a separator also goes between the last of `pairs` and the first of
    // `more`.
    bool first = true;
    for (const auto& part : {pairs, more}) {
        for (const RecordPair& pair : part) {
            if (!first) out += separatorUtf8_;
            first = false;
            out += pair.name;
            out += '=';
            if (pair.quoted) out += '"';
            out += pair.value;
            if (pair.quoted) out += '"';
        }
    }
}

bool LogTargetDefault::RotateBySize() {
    {
        // The enclosing braces close this read handle before the file is copied and emptied. A log
        // of 2097151 bytes stays, one of 2097152 is rotated.
        platform::File probe = platform::File::open(NativeLogPath(fullPath_), platform::FileAccess::read,
                                                    platform::FileDisposition::openExisting);
        if (!probe.valid()) return false;
        const auto size = probe.size();
        if (!size) return false;
        if (*size < kVorLogRotationSize) return true;
    }
    // Closed while the file is copied and truncated by path. It is reopened below even after a
    // failed copy; the log then keeps its content and grows on until a later check.
    stream_.close();
    // The live log is emptied only once all of it is in the dated copy.
    const std::wstring rotated = RotatedFileName();
    if (!rotated.empty() && AppendFileContent(fullPath_, rotated)) TruncateLogFile();
    return OpenStream();
}

// "app.log" becomes, for example, "app 3-5-2024 09-07-02-045.log"; without an extension the stamp
// ends the name. An empty result makes RotateBySize skip both copy and truncation.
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

// Makes no copy itself; RotateBySize calls it once the copy has succeeded.
bool LogTargetDefault::TruncateLogFile() { return TruncateFile(fullPath_); }

}  // namespace kesta::vor::internal
