#include "logging/vor_log_target.h"

#include <utility>

#include "core/file_utilities.h"
#include "core/helper_status.h"
#include "core/known_folders.h"
#include "logging/vor_log_paths.h"
#include "platform/paths.h"

namespace kesta::vor::internal {

namespace {

// The markers sit beside the log: "<file stem>.trace" / ".debug", then the
// "ikt" pair shared with the legacy log. The first one found decides.
LogLevel LevelFromMarkerFiles(const std::wstring& fileName) {
    std::wstring marker;
    if (GetTempFolder(marker) != kHelperSuccess) return LogLevel::info;
    if (!AppendPath(marker, ReplaceExtension(fileName, L".trace"))) return LogLevel::info;
    if (LogFileExists(marker)) return LogLevel::trace;
    marker = ReplaceExtension(marker, L".debug");
    if (LogFileExists(marker)) return LogLevel::debug;
    for (const auto& [name, level] : {std::pair{L"ikt.trace", LogLevel::trace}, std::pair{L"ikt.debug", LogLevel::debug}}) {
        if (!RemoveLastComponent(marker) || !AppendPath(marker, name)) return LogLevel::info;
        if (LogFileExists(marker)) return level;
    }
    return LogLevel::info;
}

}  // namespace

LogTargetBase::LogTargetBase(std::wstring name) : name_(std::move(name)) { SelectLevelFromMarkerFiles(); }

LogTargetBase::~LogTargetBase() = default;

void LogTargetBase::SelectLevelFromMarkerFiles() {
    // Decided before it is stored, so writers never see a passing default.
    threshold_.store(LevelFromMarkerFiles(fileName_), std::memory_order_relaxed);
}

LogLevel LogTargetBase::Threshold() const { return threshold_.load(std::memory_order_relaxed); }

bool LogTargetBase::SetLogFile(const wchar_t* fileName) {
    const std::wstring name = fileName && *fileName ? std::wstring(fileName) : fileName_;
    std::wstring path;
    if (GetTempFolder(path) != kHelperSuccess) {
        // Without the temp folder the name would land in the working folder.
        enabled_ = false;
        return false;
    }
    const auto folder = NativeLogPath(path);
    if (!platform::isDirectory(folder)) platform::createPrivateDirectories(folder);
    if (!platform::isFileSpec(NativeLogPath(name)) || !AppendPath(path, name)) {
        enabled_ = false;
        return false;
    }
    stream_.close();
    fullPath_ = std::move(path);
    fileName_ = name;
    if (opened_) {
        enabled_ = OpenStream();
    } else {
        platform::File probe;
        enabled_ = OpenLogFile(probe);
    }
    return enabled_;
}

bool LogTargetBase::BuildLogPath() {
    std::wstring path;
    if (GetTempFolder(path) != kHelperSuccess || !AppendPath(path, fileName_)) return false;
    fullPath_ = std::move(path);
    return true;
}

bool LogTargetBase::OpenLogFile(platform::File& stream) const {
    stream.close();
    const auto path = NativeLogPath(fullPath_);
    if (path.empty()) return false;
    // Other processes append to the same file through their own handles: every
    // write must land at the end as it is then, never over another's record.
    stream = platform::File::open(path, platform::FileAccess::append, platform::FileDisposition::openAlways);
    return stream.valid();
}

int LogTargetBase::AddRegistration() {
    std::lock_guard<std::mutex> guard(registrationLock_);
    return ++registrations_;
}

int LogTargetBase::RegistrationCount() const {
    std::lock_guard<std::mutex> guard(registrationLock_);
    return registrations_;
}

}  // namespace kesta::vor::internal
