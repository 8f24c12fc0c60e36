#include "storage/voru_document_file.h"

#include <string>

#include "core/uuid_text.h"
#include "platform/file.h"
#include "platform/paths.h"

namespace kesta::vor::internal {

bool WriteNewPrivateFile(const std::filesystem::path& target, std::string_view bytes) {
    if (!target.has_filename() || !target.has_parent_path()) return false;
    std::string partName;
    if (GenerateUuidString(partName) != 0 || partName.empty()) return false;
    const std::filesystem::path part = target.parent_path() / ("." + partName + ".part");

    // createNew refuses a name someone placed there already, even a link.
    platform::File file =
        platform::File::open(part, platform::FileAccess::write, platform::FileDisposition::createNew, 0600);
    if (!file.valid()) return false;
    bool written = file.writeAll(bytes.data(), bytes.size()) && file.sync();
    file.close();
    if (written && platform::moveFileNoReplace(part, target)) return true;
    platform::deleteFile(part);
    return false;
}

}  // namespace kesta::vor::internal
