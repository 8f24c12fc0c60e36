/*
 * Chooses a target's threshold from marker files, resolves its log file inside the temp folder and
 * counts its registrations. The marker names derive from the current file name, so a threshold
 * chosen before setLogFile() does not reflect the new name until it is selected again. Opening the
 * file is left to the derived class through openFile(). The threshold is atomic and the count has
 * its own mutex; the paths and flags are changed here without a lock.
 */
#include "logging/log_target_base.h"

#include "platform/errors.h"
#include "platform/paths.h"

namespace emra {

namespace fs = std::filesystem;

LogTargetBase::LogTargetBase(std::wstring name) : name_(std::move(name)) {
    // The file name still has its default here, so the first markers tried are "EMRA.trace" and
    // "EMRA.debug".
    selectLevelFromMarkerFiles(LogLevel::info);
}

LogTargetBase::~LogTargetBase() = default;

void LogTargetBase::selectLevelFromMarkerFiles(LogLevel defaultLevel) {
    // Decided in a local so concurrent writers never see a passing default.
    auto decide = [&]() -> LogLevel {
        const fs::path temp = platform::tempFolder();
        if (temp.empty()) return defaultLevel;
        fs::path marker = pathFromWide(fileName_);
        if (marker.empty() || !marker.has_filename()) return defaultLevel;
        // For "Zolan.log" this gives "Zolan.trace" in the temp folder. The first marker found
        // decides: the file's own pair comes before the shared one, and trace before debug.
        marker = temp / marker.replace_extension(".trace");
        if (platform::fileExists(marker)) return LogLevel::trace;
        marker.replace_extension(".debug");
        // A marker can only lower the threshold: a default of info becomes debug, while a default
        // of trace stays trace.
        if (platform::fileExists(marker)) return defaultLevel > LogLevel::debug ? LogLevel::debug : defaultLevel;
        if (!removeLastPathComponent(marker)) return defaultLevel;
        marker /= "ikt.trace";
        if (platform::fileExists(marker)) return LogLevel::trace;
        if (!removeLastPathComponent(marker)) return defaultLevel;
        marker /= "ikt.debug";
        if (platform::fileExists(marker) && defaultLevel > LogLevel::debug) return LogLevel::debug;
        return defaultLevel;
    };
    // Relaxed order is enough, since no other data is published through this value.
    threshold_.store(decide(), std::memory_order_relaxed);
}

bool LogTargetBase::setLogFile(std::wstring_view fileName) {
    fs::path folder = platform::tempFolder();
    if (!folder.empty() && !platform::isDirectory(folder)) platform::createPrivateDirectories(folder);
    const fs::path name = pathFromWide(fileName);
    // Without the temp folder the name would land in the working folder.
    if (folder.empty() || !platform::isFileSpec(name)) {
        // The target is disabled, but its previous file name, path and open file are left as they
        // were.
        enabled_ = false;
        return false;
    }
    file_.close();
    fullPath_ = folder / name;
    fileName_ = std::wstring(fileName);
    // A target already in use continues with the new file at once. Otherwise a local probe only
    // tests the opening, and file_ stays closed until initialize().
    if (opened_) {
        enabled_ = openFile(file_);
    } else {
        platform::File probe;
        enabled_ = openFile(probe);
    }
    return enabled_;
}

bool LogTargetBase::buildLogPath() {
    const fs::path folder = platform::tempFolder();
    if (folder.empty()) return false;
    if (!platform::createPrivateDirectories(folder)) {
        const auto err = platform::lastError();
        // A folder that already exists is as good as a new one; other errors end the attempt.
        if (err != platform::kErrorAlreadyExists && err != platform::kErrorFileExists) return false;
    }
    const fs::path name = pathFromWide(fileName_);
    if (name.empty()) return false;
    fullPath_ = folder / name;
    return true;
}

std::int32_t LogTargetBase::addRegistration() {
    std::lock_guard<std::mutex> guard(registrationLock_);
    // The new count is returned under the same lock, so two threads registering at once get
    // different numbers.
    return ++registrationCount_;
}

std::int32_t LogTargetBase::dropRegistration() {
    std::lock_guard<std::mutex> guard(registrationLock_);
    return --registrationCount_;
}

std::int32_t LogTargetBase::registrationCount() const {
    std::lock_guard<std::mutex> guard(registrationLock_);
    return registrationCount_;
}

}  // namespace emra
