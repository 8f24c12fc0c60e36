/*
 * Treats a file as hidden when its name starts with a dot or when a line of the .hidden file in
 * its folder equals the name. setHidden() appends such a line and does not rename the file.
 */
#include "platform/hidden_files.h"

#include <fstream>
#include <string>

#include "platform/errors.h"
#include "platform/file.h"
#include "platform/paths.h"

namespace platform {
namespace {

std::filesystem::path hiddenListOf(const std::filesystem::path& p) { return p.parent_path() / ".hidden"; }

bool listed(const std::filesystem::path& p) {
    // A list that is missing or cannot be opened yields no lines, so nothing counts as listed.
    std::ifstream in(hiddenListOf(p));
    const std::string name = p.filename().string();
    for (std::string line; std::getline(in, line);)
        if (line == name) return true;
    return false;
}

}  // namespace

bool isHidden(const std::filesystem::path& p) {
    const std::string name = p.filename().string();
    return (!name.empty() && name.front() == '.') || listed(p);
}

bool setHidden(const std::filesystem::path& p) {
    if (!fileExists(p)) {
        setLastError(kErrorFileNotFound);
        return false;
    }
    // This also keeps a name from being listed twice.
    if (isHidden(p)) return true;
    File list = File::open(hiddenListOf(p), FileAccess::readWrite, FileDisposition::openAlways);
    auto size = list.valid() ? list.size() : std::nullopt;
    if (!size) return false;
    std::string line = p.filename().string() + "\n";
    // A list whose last line lacks its line feed gets one first.
    char last = '\n';
    if (*size > 0 && (!list.seekTo(*size - 1) || list.read(&last, 1) != std::optional<std::size_t>(1))) return false;
    // Otherwise adding "b" to a list ending in "a" would produce the single name "ab".
    if (last != '\n') line.insert(line.begin(), '\n');
    return list.seekToEnd() && list.writeAll(line.data(), line.size());
}

}  // namespace platform
