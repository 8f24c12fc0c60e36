/*
 * Builds folder paths and writes files for callers that hold wide strings, while the platform
 * layer works with std::filesystem paths. Two small converters bridge the forms by way of UTF-8
 * and answer nullopt when text cannot be converted, which the public functions turn into false.
 * Path results are moved into the out argument only after everything has succeeded, so a failed
 * call leaves it unchanged.
 */
#include "core/legacy_files.h"

#include <filesystem>
#include <optional>

#include "logging/legacy_logger.h"
#include "platform/errors.h"
#include "platform/file.h"
#include "platform/module.h"
#include "platform/paths.h"
#include "platform/text.h"

namespace {

constexpr const char* kComponent = "Utilities";
constexpr const wchar_t* kWideComponent = L"Utilities";

std::optional<std::filesystem::path> nativePath(const std::wstring& path) {
    auto utf8 = platform::wideToUtf8(path);
    if (!utf8) return std::nullopt;
    return platform::pathFromUtf8(*utf8);
}

std::optional<std::wstring> widePath(const std::filesystem::path& path) {
    return platform::utf8ToWide(platform::pathToUtf8(path));
}

// A folder under the common program files (x86) folder, logged as found.
bool commonFilesSubfolder(const std::filesystem::path& relative, const wchar_t* foundFormat, std::wstring& out) {
    const std::filesystem::path common = platform::commonProgramFilesX86Folder();
    // An empty base must be caught before the join: joined to `relative` it would give a relative
    // path, which depends on the current directory.
    auto folder = common.empty() ? std::nullopt : widePath(common / relative);
    if (!folder) {
        Logger::getInstance().logError(kComponent, "Unable to retreive commonPath x86 path:\n");
        return false;
    }
    out = std::move(*folder);
    Logger::getInstance().logDebug(kWideComponent, foundFormat, out.c_str());
    return true;
}

}  // namespace

bool utilGetModuleDirectory(std::wstring& out) {
    const std::filesystem::path folder = platform::libraryFolder();
    auto path = folder.empty() ? std::nullopt : widePath(folder);
    if (!path) return false;
    out = std::move(*path);
    return true;
}

bool utilWriteBufferToFile(const void* buffer, std::uint32_t length, const std::wstring& path) {
    platform::File file;
    auto native = nativePath(path);
    if (native) {
        // Opens an existing file or creates a new one; the old content goes only with the
        // truncation below, without which a shorter buffer would leave the old tail behind.
        file = platform::File::open(*native, platform::FileAccess::write, platform::FileDisposition::openAlways);
        // Closing makes a failed truncation look like a failed open, so the one validity check
        // below handles both.
        if (file.valid() && !file.truncate()) file.close();
    } else {
        // No file call has failed on this branch, so the error code that the log line below reads
        // has to be set here.
        platform::setLastError(platform::kErrorInvalidParameter);
    }
    if (!file.valid()) {
        Logger::getInstance().logError(kWideComponent, L"Failed to create file at path :%ls Error:%d\n", path.c_str(),
                                       static_cast<int>(platform::lastError()));
        return false;
    }
    // Zero bytes count as written at once, and `buffer` may then be null: the result is an empty
    // file.
    bool written = length == 0;
    if (!written && !buffer)
        platform::setLastError(platform::kErrorInvalidParameter);
    else if (!written)
        written = file.writeAll(buffer, length);
    // The file closes on every path as `file` goes out of scope.
    if (!written) {
        Logger::getInstance().logError(kComponent, "Failed to write in file ERROR_VAL:%d\n",
                                       static_cast<int>(platform::lastError()));
        return false;
    }
    // The file is complete once written; the flush only hurries it to disk.
    file.sync();
    return true;
}

bool utilRemoveFileSpec(std::wstring& path) {
    if (path.empty()) return false;
    auto native = nativePath(path);
    std::optional<std::wstring> parent;
    // "/opt/app/tool" becomes "/opt/app". A bare root such as "/" has no relative part, so
    // `parent` stays empty and the call fails.
    if (native && native->has_relative_path()) parent = widePath(native->parent_path());
    // A parent equal to the input means nothing was dropped; answering true then could keep a
    // caller that climbs folder by folder looping forever.
    if (!parent || *parent == path) {
        Logger::getInstance().logError(kComponent, "Failed to remove file spec error:%d",
                                       static_cast<int>(platform::kErrorInvalidParameter));
        return false;
    }
    path = std::move(*parent);
    return true;
}

bool utilGetR3Path(std::wstring& out) {
    return commonFilesSubfolder(std::filesystem::path("Kesta") / "EMRA" / "Zolan" / "R3", L"R3 Path retreived :%ls",
                                out);
}

bool utilGetWQNPath(std::wstring& out) {
    return commonFilesSubfolder(std::filesystem::path("Kesta") / "Kesta Desktop Common" / "WQN",
                                L"WQN Path retreived :%ls", out);
}
