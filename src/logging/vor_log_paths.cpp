/*
 * Handles log paths as wide text and goes through the native path form only to drop a component or
 * to ask the file system.
 */
#include "logging/vor_log_paths.h"

#include "logging/log_shared.h"
#include "platform/paths.h"
#include "platform/text.h"

namespace kesta::vor::internal {

namespace {
constexpr wchar_t kSeparator = static_cast<wchar_t>(std::filesystem::path::preferred_separator);
}

std::size_t ExtensionStart(std::wstring_view path) {
    const std::size_t dot = path.rfind(L'.');
    // A dot before the last separator belongs to a folder: in "a.b/log", with "/" as the
    // separator, the dot is at 1 and the separator at 3, so there is no extension.
    const std::size_t separator = path.rfind(kSeparator);
    if (dot == std::wstring_view::npos || (separator != std::wstring_view::npos && dot < separator))
        return std::wstring_view::npos;
    return dot;
}

std::wstring ReplaceExtension(std::wstring_view path, std::wstring_view extension) {
    // With npos, substr keeps the whole path, so "run" and "run.log" both become "run.debug" for
    // ".debug".
    std::wstring out(path.substr(0, ExtensionStart(path)));
    out += extension;
    return out;
}

bool RemoveLastComponent(std::wstring& path) {
    std::filesystem::path native = NativeLogPath(path);
    if (native.empty() || !removeLastPathComponent(native)) return false;
    auto wide = platform::utf8ToWide(platform::pathToUtf8(native));
    if (!wide) return false;
    // Assigned only here, so path is unchanged on failure.
    path = std::move(*wide);
    return true;
}

std::filesystem::path NativeLogPath(std::wstring_view path) { return pathFromWide(path); }

bool LogFileExists(std::wstring_view path) {
    const std::filesystem::path native = NativeLogPath(path);
    return !native.empty() && platform::fileExists(native);
}

}  // namespace kesta::vor::internal
