#include "storage/voru_document_file.h"

#include <atomic>
#include <chrono>
#include <string>
#include <system_error>

#include "platform/file.h"
#include "platform/guid.h"
#include "platform/paths.h"
#include "platform/whole_file.h"

namespace kesta::vor::internal {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A part lives only between one small write and its rename.
constexpr std::chrono::seconds kAbandonedPartAge = 1min;
// A started helper reads its document within moments; one this old was left by
// a process that died before it could start the helper or remove it.
constexpr std::chrono::seconds kAbandonedDocumentAge = 10min;

// A lower-case UUID (current generation) or a GUID in braces (legacy).
bool isDocumentName(std::string_view name) {
    if (name.size() == platform::kUuidTextLength + 2 && name.front() == '{' && name.back() == '}')
        name = name.substr(1, platform::kUuidTextLength);
    return platform::isUuidText(name);
}

bool isVoruDocument(const fs::path& path) {
    platform::File file =
        platform::File::open(path, platform::FileAccess::read, platform::FileDisposition::openExisting);
    constexpr std::string_view kRoot = "<VORUInfo";
    return file.valid() && file.readUpTo(kRoot.size()) == kRoot;
}

}  // namespace

void RemoveAbandonedHelperFiles(const fs::path& folder) {
    platform::removeAbandonedParts(folder, kAbandonedPartAge);
    platform::removeFilesUnchangedFor(folder, kAbandonedDocumentAge, isDocumentName, [](const fs::path& file) {
        std::error_code ec;
        return fs::is_regular_file(fs::symlink_status(file, ec)) && isVoruDocument(file);
    });
}

bool WriteHelperDocumentFile(const fs::path& target, std::string_view bytes) {
    // Once a process: later documents find the folder swept.
    static std::atomic<bool> swept{false};
    if (target.has_parent_path() && !swept.exchange(true)) RemoveAbandonedHelperFiles(target.parent_path());
    return platform::writeWholeFile(target, bytes, platform::WholeFileWrite::createNew);
}

}  // namespace kesta::vor::internal
