#include "core/library_settings.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "logging/legacy_logger.h"
#include "platform/module.h"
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
std::optional<std::string> settingFromFile(const std::filesystem::path& file, std::string_view name) {
    if (file.empty() || !platform::fileExists(file)) return std::nullopt;
    // The file may route sign-ins to another server: one that someone else
    // could have written is taken as missing.
    std::filesystem::path checked;
    if (auto why = platform::untrustedBecause(file, checked)) {
        Logger::getInstance().logWarn(kComponent, "Settings file %s not used: %s", platform::pathToUtf8(file).c_str(),
                                      why->c_str());
        return std::nullopt;
    }
    std::ifstream in(checked);
    std::optional<std::string> value;
    for (std::string line; std::getline(in, line);) {
        std::string_view l = trimmed(line);
        if (l.empty() || l.front() == '#') continue;
        auto eq = l.find('=');
        if (eq == std::string_view::npos || trimmed(l.substr(0, eq)) != name) continue;
        value = std::string(trimmed(l.substr(eq + 1)));
    }
    return value;
}

}  // namespace

std::optional<std::string> GetLibrarySetting(std::string_view name) {
    if (name.empty()) return std::nullopt;
    if (auto value = environmentValue(overrideVariable(name))) return value;
    return settingFromFile(settingsFile(), name);
}
