#include "platform/whole_file.h"

#include <string>
#include <system_error>

#include "platform/errors.h"
#include "platform/file.h"
#include "platform/guid.h"
#include "platform/paths.h"

namespace platform {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kPartExtension = ".part";

// ".<name>.<uuid>.part", or ".<uuid>.part" as earlier versions named the
// parts of new files.
bool isPartName(std::string_view name) {
    if (name.size() < 1 + kUuidTextLength + kPartExtension.size() || !name.starts_with('.') ||
        !name.ends_with(kPartExtension))
        return false;
    name.remove_suffix(kPartExtension.size());
    const std::string_view uuid = name.substr(name.size() - kUuidTextLength);
    name.remove_suffix(kUuidTextLength);
    return isUuidText(uuid) && name.ends_with('.');
}

std::string partPrefix(const fs::path& target) { return "." + target.filename().string() + "."; }

// A new owner-only part beside `target` holding the bytes (on the disk when
// `durable`). Empty on failure, with nothing left behind.
fs::path writePart(const fs::path& target, std::string_view bytes, bool durable) {
    const auto guid = newGuid();
    if (!guid) {
        setLastError(kErrorGenFailure);
        return {};
    }
    const fs::path part = target.parent_path() / (partPrefix(target) + guidToUuidText(*guid) + std::string(kPartExtension));
    // createNew refuses a name someone placed there already, even a link.
    File file = File::open(part, FileAccess::write, FileDisposition::createNew, 0600);
    if (!file.valid()) return {};
    const bool written = file.writeAll(bytes.data(), bytes.size()) && (!durable || file.sync());
    const ErrorCode error = lastError();
    file.close();
    if (written) return part;
    deleteFile(part);
    setLastError(error);
    return {};
}

void removePartsOf(const fs::path& target) {
    const std::string prefix = partPrefix(target);
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(target.parent_path(), ec)) {
        const std::string name = entry.path().filename().string();
        if (name.starts_with(prefix) && isPartName(name) && name.size() == prefix.size() + kUuidTextLength + kPartExtension.size())
            deleteFile(entry.path());
    }
}

}  // namespace

bool writeWholeFile(const fs::path& target, std::string_view bytes, WholeFileWrite how) {
    if (!target.has_filename() || !target.has_parent_path()) {
        setLastError(kErrorInvalidParameter);
        return false;
    }
    const bool replace = how == WholeFileWrite::replace;
    if (replace) removePartsOf(target);
    const fs::path part = writePart(target, bytes, replace);
    if (part.empty()) return false;
    if (!(replace ? replaceFile(part, target) : moveFileNoReplace(part, target))) {
        const ErrorCode error = lastError();
        deleteFile(part);
        setLastError(error);
        return false;
    }
    // The rename reaches the disk too; the content already has.
    return !replace || syncFolder(target.parent_path());
}

void removeAbandonedParts(const fs::path& folder, std::chrono::seconds age) {
    removeFilesUnchangedFor(folder, age, isPartName);
}

}  // namespace platform
