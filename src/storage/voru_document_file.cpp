#include "storage/voru_document_file.h"

#include <string>
#include <system_error>

#include "core/uuid_text.h"
#include "platform/file.h"
#include "platform/paths.h"

namespace kesta::vor::internal {
namespace {

namespace fs = std::filesystem;

constexpr char kPartExtension[] = ".part";

enum class Durability { handedOver, kept };

// A new owner-only file "<prefix><uuid>.part" beside `target`, holding the
// bytes (on the disk, for a file that is kept). Empty on failure, with nothing
// left behind.
fs::path WritePart(const fs::path& target, const std::string& prefix, std::string_view bytes,
                   Durability durability) {
    if (!target.has_filename() || !target.has_parent_path()) return {};
    std::string partName;
    if (GenerateUuidString(partName) != 0 || partName.empty()) return {};
    const fs::path part = target.parent_path() / (prefix + partName + kPartExtension);
    // createNew refuses a name someone placed there already, even a link.
    platform::File file =
        platform::File::open(part, platform::FileAccess::write, platform::FileDisposition::createNew, 0600);
    if (!file.valid()) return {};
    const bool written =
        file.writeAll(bytes.data(), bytes.size()) && (durability == Durability::handedOver || file.sync());
    file.close();
    if (written) return part;
    platform::deleteFile(part);
    return {};
}

void RemoveStaleParts(const fs::path& folder, const std::string& prefix) {
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(folder, ec)) {
        const std::string name = entry.path().filename().string();
        if (name.size() > prefix.size() + 5 && name.starts_with(prefix) && name.ends_with(kPartExtension))
            platform::deleteFile(entry.path());
    }
}

}  // namespace

bool WriteNewPrivateFile(const fs::path& target, std::string_view bytes) {
    // A document for another process to read now: the rename alone keeps it
    // from seeing half of it, and nothing depends on it surviving a crash.
    const fs::path part = WritePart(target, ".", bytes, Durability::handedOver);
    if (part.empty()) return false;
    if (platform::moveFileNoReplace(part, target)) return true;
    platform::deleteFile(part);
    return false;
}

bool ReplaceWithPrivateFile(const fs::path& target, std::string_view bytes) {
    if (!target.has_filename() || !target.has_parent_path()) return false;
    const std::string prefix = "." + target.filename().string() + ".";
    RemoveStaleParts(target.parent_path(), prefix);
    const fs::path part = WritePart(target, prefix, bytes, Durability::kept);
    if (part.empty()) return false;
    if (!platform::replaceFile(part, target)) {
        platform::deleteFile(part);
        return false;
    }
    // The rename itself reaches the disk too; the content already has.
    platform::syncFolder(target.parent_path());
    return true;
}

}  // namespace kesta::vor::internal
