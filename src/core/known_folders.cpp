/*
 * Asks the platform layer for a folder, converts it to the caller's string type and reports the
 * outcome as a helper status code. An out path is assigned only once its result is complete, so a
 * failure code comes with an empty path.
 */
#include "core/known_folders.h"

#include <filesystem>

#include "core/helper_status.h"
#include "platform/paths.h"
#include "platform/text.h"

namespace kesta::vor::internal {
namespace {

constexpr std::size_t kMaxTempPathLength = 1024;

// An empty path would become a lone separator, the root, so callers reject an empty folder before
// they come here.
std::string withSeparator(std::string path) {
    if (path.empty() || path.back() != std::filesystem::path::preferred_separator)
        path.push_back(std::filesystem::path::preferred_separator);
    return path;
}

}  // namespace

int GetCommonFilesFolder(std::string& path) {
    path.clear();
    try {
        std::string base = platform::pathToUtf8(platform::commonProgramFilesX86Folder());
        if (base.empty()) return kHelperFailure;
        path = withSeparator(platform::pathToUtf8(platform::pathFromUtf8(base) / "Kesta"));
        return kHelperSuccess;
    } catch (...) {
        path.clear();
        return kHelperExceptionCaught;
    }
}

int GetRoamingAppDataFolder(std::wstring& path) {
    path.clear();
    try {
        auto wide = platform::utf8ToWide(platform::pathToUtf8(platform::roamingAppDataFolder()));
        if (!wide || wide->empty()) return kHelperFailure;
        path = std::move(*wide);
        return kHelperSuccess;
    } catch (...) {
        path.clear();
        return kHelperExceptionCaught;
    }
}

int GetTempFolder(std::wstring& path) {
    path.clear();
    // Empty when the user's own temp folder failed its check.
    const std::string folder = platform::pathToUtf8(platform::tempFolder());
    if (folder.empty()) return kHelperFailure;
    auto wide = platform::utf8ToWide(withSeparator(folder));
    // The length counts the added separator: 1023 characters pass, 1024 fail.
    if (!wide || wide->size() >= kMaxTempPathLength) return kHelperFailure;
    path = std::move(*wide);
    return kHelperSuccess;
}

}  // namespace kesta::vor::internal
