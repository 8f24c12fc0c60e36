#include "logging/log_target_default.h"

#include <algorithm>
#include <array>

#include "logging/log_shared.h"
#include "platform/clock.h"
#include "platform/errors.h"
#include "platform/named_sync.h"
#include "platform/paths.h"
#include "platform/text.h"

namespace emra {

namespace fs = std::filesystem;
using platform::File;
using platform::FileAccess;
using platform::FileDisposition;

namespace {

// A formatted message keeps at most this many characters.
constexpr std::size_t kMaxMessageChars = 4094;
constexpr wchar_t kMaskedMessage[] = L"Found access/device token. Log skipped.";

}  // namespace

// Holds the log file's named mutex for one scope, when the target uses one.
class LogTargetDefault::FileLock {
public:
    explicit FileLock(LogTargetDefault& target) {
        if (!target.useMutex_.load() || !target.mutexHolder_ || !target.mutexHolder_->mutex) return;
        const auto result = target.mutexHolder_->mutex->wait(platform::kInfinite);
        if (result == platform::WaitResult::signaled || result == platform::WaitResult::abandoned)
            mutex_ = target.mutexHolder_->mutex.get();
    }
    ~FileLock() {
        if (mutex_) mutex_->release();
    }
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;

    bool held() const { return mutex_ != nullptr; }

private:
    platform::NamedMutex* mutex_ = nullptr;
};

LogTargetDefault::LogTargetDefault() : LogTargetBase(L"IKT"), clock_(&platform::unixTimeMillis) {}

LogTargetDefault::~LogTargetDefault() = default;

void LogTargetDefault::setClock(std::function<std::int64_t()> unixMillis) { clock_ = std::move(unixMillis); }

std::int64_t LogTargetDefault::nowMillis() const { return clock_ ? clock_() : platform::unixTimeMillis(); }

bool LogTargetDefault::ensureMutex() {
    if (!mutexHolder_) mutexHolder_ = std::make_unique<NamedMutexHolder>();
    return createOrOpenNamedMutex(*mutexHolder_, fileName_);
}

bool LogTargetDefault::openFile(File& file) {
    // Checking, renaming and creating happen under the file's mutex, so a
    // process starting beside another never renames or recreates the log the
    // other has just created.
    ensureMutex();
    FileLock lock(*this);

    if (encoding_ == kEncodingUtf16le && !hasUtf16Bom()) {
        file.close();
        rotateAtStartup();
    }
    // Appending: under the mutex that is the end, as a seek before each line
    // would find it, one system call less.
    file = File::open(fullPath_, FileAccess::append, FileDisposition::openExisting);
    if (file.valid()) return true;
    file = File::open(fullPath_, FileAccess::append, FileDisposition::createNew);
    if (!file.valid()) {
        // Another writer without the mutex may have created it in between.
        if (platform::lastError() != platform::kErrorFileExists) return false;
        file = File::open(fullPath_, FileAccess::append, FileDisposition::openExisting);
        return file.valid();
    }
    writeByteOrderMark(file);
    return true;
}

bool LogTargetDefault::hasUtf16Bom() const {
    File in = File::open(fullPath_, FileAccess::read, FileDisposition::openExisting);
    if (!in.valid()) return true;
    std::array<unsigned char, 2> head{};
    std::size_t got = 0;
    while (got < head.size()) {
        auto n = in.read(head.data() + got, head.size() - got);
        if (!n || *n == 0) break;
        got += *n;
    }
    if (got < head.size()) return false;
    return (head[0] == 0xFF && head[1] == 0xFE) || (head[0] == 0xFE && head[1] == 0xFF);
}

fs::path LogTargetDefault::rotatedFileName() const {
    if (fullPath_.empty()) return {};
    auto suffix = platform::wideToUtf8(dateTimeSuffix(nowMillis() / 1000));
    if (!suffix) return {};
    return fullPath_.parent_path() /
           (fullPath_.stem().native() + " " + *suffix + fullPath_.extension().native());
}

bool LogTargetDefault::rotateAtStartup() {
    const fs::path rotated = rotatedFileName();
    if (fullPath_.empty() || rotated.empty() || platform::fileExists(rotated)) return false;
    if (!platform::moveFileNoReplace(fullPath_, rotated)) return false;
    lastRotatedName_ = rotated;
    return true;
}

bool LogTargetDefault::rotateBySize() {
    {
        File probe = File::open(fullPath_, FileAccess::read, FileDisposition::openExisting);
        if (!probe.valid()) return false;
        const auto size = probe.size();
        if (!size) return false;
        if (*size < kRotationSize) return true;
    }
    file_.close();
    // The live log is emptied only once all of it is safe in the dated copy,
    // and it starts again with its mark so the reopen takes it as our own.
    if (copyFileBlocks(fullPath_, rotatedFileName())) {
        File live = File::open(fullPath_, FileAccess::write, FileDisposition::truncateExisting);
        if (live.valid()) writeByteOrderMark(live);
    }
    return openFile(file_);
}

bool LogTargetDefault::initialize() {
    if (!enabled_) return false;
    if (fullPath_.empty() && !buildLogPath()) return false;
    if (!file_.valid() && !openFile(file_)) return false;
    ensureMutex();
    lastCheckTime_ = lastRecordTime_ = nowMillis() / 1000;
    {
        FileLock lock(*this);
        if (lock.held()) rotateBySize();
        else useMutex_ = false;
    }
    opened_ = true;
    return true;
}

bool LogTargetDefault::close() {
    file_.close();
    mutexHolder_.reset();
    opened_ = false;
    return true;
}

bool LogTargetDefault::writeNarrow(LogLevel level, std::wstring_view field1, std::wstring_view field2,
                                   std::wstring_view field3, std::wstring_view field4, std::string_view field5,
                                   std::string_view field6, const char* format, va_list* args,
                                   std::int64_t timeMillis) {
    if (level < threshold()) return true;
    std::array<char, kMaxMessageChars + 1> buffer;
    const std::string_view message = formatLogMessage(buffer.data(), kMaxMessageChars, format, args);
    // ASCII goes into the line as it is; anything else by way of wide text, so
    // ill-formed bytes become U+FFFD.
    std::wstring wide5, wide6, wideMessage;
    const auto text = [](std::string_view utf8, std::wstring& wide) {
        if (platform::isAscii(utf8)) return LineText{{}, utf8, true};
        wide = utf8ToWideLenient(utf8);
        return LineText{wide};
    };
    return writeMessage(level, field1, field2, field3, field4, text(field5, wide5), text(field6, wide6),
                        text(message, wideMessage), timeMillis);
}

bool LogTargetDefault::writeWide(LogLevel level, std::wstring_view field1, std::wstring_view field2,
                                 std::wstring_view field3, std::wstring_view field4, std::wstring_view field5,
                                 std::wstring_view field6, const wchar_t* format, va_list* args,
                                 std::int64_t timeMillis) {
    if (level < threshold()) return true;
    const std::wstring message = formatLogMessage(format, args, kMaxMessageChars);
    return writeMessage(level, field1, field2, field3, field4, {field5}, {field6}, {message}, timeMillis);
}

bool LogTargetDefault::writeMessage(LogLevel level, std::wstring_view field1, std::wstring_view field2,
                                    std::wstring_view field3, std::wstring_view field4, LineText field5,
                                    LineText field6, LineText message, std::int64_t timeMillis) {
    FileLock lock(*this);
    if (!lock.held()) {
        // Without the mutex lines of several processes could mix: stay silent.
        useMutex_ = false;
        return true;
    }
    // Compares the previous line's time, so the check runs at most hourly and
    // only while lines are written.
    if (lastRecordTime_ - lastCheckTime_ >= kSizeCheckIntervalSeconds && rotateBySize())
        lastCheckTime_ = lastRecordTime_;
    formatLine(timeMillis, level, field1, field2, field3, field4, field5, field6, message);
    if (!file_.valid()) return true;
    // The line and its end in one write: a full disk never leaves half a line
    // for the next one to be glued to.
    lineBytes_.clear();
    if (encoding_ == kEncodingUtf16le) {
        platform::appendUtf16leLenient(lineBytes_, lineText_);
        lineBytes_.append("\r\0\n\0", 4);
    } else {
        platform::appendUtf8Lenient(lineBytes_, lineText_);
        lineBytes_.append("\r\n");
    }
    // Under the file's own lock too: processes of one user whose environments
    // place their named objects apart hold different named mutexes.
    file_.writeWhole(lineBytes_.data(), lineBytes_.size());
    return true;
}

bool LogTargetDefault::writeByteOrderMark(File& file) const {
    static constexpr unsigned char kUtf16le[] = {0xFF, 0xFE};
    static constexpr unsigned char kUtf8[] = {0xEF, 0xBB, 0xBF};
    return encoding_ == kEncodingUtf16le ? file.writeAll(kUtf16le, sizeof kUtf16le)
                                         : file.writeAll(kUtf8, sizeof kUtf8);
}

void LogTargetDefault::appendTimestamp(std::wstring& out, std::int64_t timeMillis) {
    const std::int64_t ms = timeMillis != 0 ? timeMillis : nowMillis();
    const std::int64_t seconds = ms / 1000;
    lastRecordTime_ = seconds;
    // Lines come many to a second: the local time is looked up once for each.
    if (stampSecond_ != seconds || stampText_.empty()) {
        stampText_ = utf8ToWideLenient(platform::formatLocalTimeC(seconds, "%x %X"));
        stampSecond_ = seconds;
    }
    out += stampText_;
    appendMillisecondsField(out, static_cast<int>(ms % 1000));
}

void LogTargetDefault::formatLine(std::int64_t timeMillis, LogLevel level, std::wstring_view field1,
                                  std::wstring_view field2, std::wstring_view field3, std::wstring_view field4,
                                  LineText field5, LineText field6, LineText message) {
    std::wstring& line = lineText_;
    line.clear();
    appendTimestamp(line, timeMillis);
    // A text shaped like a signed token (header "eyJ...", then ".eyJ..." for its
    // payload) never reaches the file.
    const bool token = message.isAscii ? looksLikeSignedToken(message.ascii) : looksLikeSignedToken(message.wide);
    const auto append = [&line](LineText text) {
        if (!text.isAscii) {
            line += text.wide;
            return;
        }
        const std::size_t at = line.size();
        line.resize(at + text.ascii.size());
        std::copy(text.ascii.begin(), text.ascii.end(), line.begin() + static_cast<std::ptrdiff_t>(at));
    };
    line += separator_;
    line += L'[';
    line += levelName(token ? LogLevel::warn : level);
    line += L']';
    for (const LineText field : {LineText{field1}, LineText{field2}, LineText{field3}, LineText{field4}, field5,
                                 field6, LineText{threadIdText()}}) {
        line += separator_;
        append(field);
    }
    line += separator_;
    append(token ? LineText{kMaskedMessage} : message);
    // One physical line per message: readers split the file on CR LF and expect
    // the ten fields on every line.
    std::replace_if(line.begin(), line.end(), [](wchar_t c) { return c == L'\r' || c == L'\n'; }, L' ');
}

}  // namespace emra
