#include "core/library_settings.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <mutex>
#include <sstream>

#include "logging/legacy_logger.h"
#include "platform/clock.h"
#include "platform/errors.h"
#include "platform/file.h"
#include "platform/module.h"
#include "platform/no_destructor.h"
#include "platform/paths.h"
#include "platform/trusted_files.h"

namespace {

constexpr const char* kSettingsFileName = "tevlib.conf";
constexpr const char* kSettingsFileVariable = "TEVLIB_SETTINGS_FILE";
constexpr const char* kComponent = "LibrarySettings";

std::optional<std::string> environmentValue(const std::string& variable) {
    const char* v = std::getenv(variable.c_str());
    if (!v || !*v) return std::nullopt;
    return std::string(v);
}

// "default_client_secret" is overridden by TEVLIB_DEFAULT_CLIENT_SECRET.
std::string overrideVariable(std::string_view name) {
    std::string variable = "TEVLIB_";
    for (char c : name) variable.push_back(c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c);
    return variable;
}

std::filesystem::path settingsFile() {
    if (auto file = environmentValue(kSettingsFileVariable)) return platform::pathFromUtf8(*file);
    std::filesystem::path folder = platform::libraryFolder();
    return folder.empty() ? std::filesystem::path() : folder / kSettingsFileName;
}

std::string_view trimmed(std::string_view s) {
    const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r'; };
    while (!s.empty() && blank(s.front())) s.remove_prefix(1);
    while (!s.empty() && blank(s.back())) s.remove_suffix(1);
    return s;
}

// "key=value" lines; blank lines and lines starting with '#' are skipped, and a
// later line for the same key wins.
std::map<std::string, std::string, std::less<>> settingsIn(const std::filesystem::path& file) {
    std::map<std::string, std::string, std::less<>> values;
    // A settings file is a few lines: one far larger is not one.
    constexpr std::size_t kMostBytes = 1 << 20;
    platform::File in = platform::File::open(file, platform::FileAccess::read, platform::FileDisposition::openExisting);
    const std::string text = in.valid() ? in.readUpTo(kMostBytes) : std::string();
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        std::string_view l = trimmed(line);
        if (l.empty() || l.front() == '#') continue;
        auto eq = l.find('=');
        if (eq == std::string_view::npos) continue;
        values.insert_or_assign(std::string(trimmed(l.substr(0, eq))), std::string(trimmed(l.substr(eq + 1))));
    }
    return values;
}

// The settings file's values as read last, kept while one look at the file
// shows it as it was: a rewrite, a replacement or a change of its mode changes
// what that look sees. Content changed within the clock tick of the read would
// look the same, so a read that close to the file's last change is not kept.
// Whether the file may be used is asked afresh at every read: a folder above
// it may have been opened to others, or mended, since.
struct SettingsCache {
    std::mutex lock;
    std::filesystem::path file;                    // as checked: no link left
    std::optional<platform::FileVersion> version;  // none: not read yet, or racy
    std::map<std::string, std::string, std::less<>> values;
};

SettingsCache& settingsCache() {
    static platform::NoDestructor<SettingsCache> cache;  // workers read settings until the process ends
    return cache.get();
}

constexpr std::int64_t kClockTickNanos = 1000000000;  // coarser than any file system's time stamps

// Whether a later change of the content, or of the file's mode or owner, would
// show in the file's time stamps. Some changes (a write through a handle kept
// open, a copy that sets the modification time back) show only in the change
// time.
bool settledBefore(const platform::FileVersion& version, std::int64_t readAtNanos) {
    return std::max(version.modifiedNanos, version.changedNanos) + kClockTickNanos < readAtNanos;
}

std::optional<std::string> settingFromFile(const std::filesystem::path& file, std::string_view name) {
    if (file.empty()) return std::nullopt;
    // A missing file is no failure of the caller's: its last error stays.
    const platform::ErrorCode callersError = platform::lastError();
    const bool present = platform::fileVersion(file, true).has_value();
    platform::setLastError(callersError);
    if (!present) return std::nullopt;
    // The file may route sign-ins to another server: one that someone else
    // could have written is taken as missing.
    std::filesystem::path checked;
    if (auto untrusted = platform::untrustedBecause(file, checked)) {
        Logger::getInstance().logWarn(kComponent, "Settings file %s not used: %s", platform::pathToUtf8(file).c_str(),
                                      untrusted->c_str());
        platform::setLastError(callersError);
        return std::nullopt;
    }
    const std::optional<platform::FileVersion> version = platform::fileVersion(checked, false);
    platform::setLastError(callersError);
    if (!version) return std::nullopt;
    SettingsCache& cache = settingsCache();
    std::lock_guard<std::mutex> guard(cache.lock);
    if (cache.file != checked || cache.version != version) {
        const std::int64_t readAt = platform::unixTimeMillis() * 1000000;
        cache.file = checked;
        cache.version.reset();
        cache.values = settingsIn(checked);
        if (settledBefore(*version, readAt)) cache.version = version;
    }
    if (auto found = cache.values.find(name); found != cache.values.end()) return found->second;
    return std::nullopt;
}

}  // namespace

std::optional<std::string> GetLibrarySetting(std::string_view name) {
    if (name.empty()) return std::nullopt;
    if (auto value = environmentValue(overrideVariable(name))) return value;
    return settingFromFile(settingsFile(), name);
}
