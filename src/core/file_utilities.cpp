#include "core/file_utilities.h"

#include <filesystem>
#include <optional>

#include "core/helper_status.h"
#include "core/known_folders.h"
#include "platform/file.h"
#include "platform/hidden_files.h"
#include "platform/paths.h"
#include "platform/text.h"

namespace kesta::vor::internal {
namespace {

namespace fs = std::filesystem;
using platform::File;
using platform::FileAccess;
using platform::FileDisposition;

constexpr std::size_t kBlockSize = 4096;
constexpr std::size_t kMaxPath = 260;  // characters, the terminator included
constexpr wchar_t kSeparator = static_cast<wchar_t>(fs::path::preferred_separator);

std::optional<fs::path> nativePath(const std::wstring& path) {
    auto utf8 = platform::wideToUtf8(path);
    if (!utf8 || utf8->empty()) return std::nullopt;
    return platform::pathFromUtf8(*utf8);
}

// Reads the whole file, or up to the first line feed when `firstLineOnly`.
bool readFile(const fs::path& path, std::string& data, bool firstLineOnly) {
    File f = File::open(path, FileAccess::read, FileDisposition::openExisting);
    if (!f.valid()) return false;
    std::string out;
    char block[kBlockSize];
    for (;;) {
        auto n = f.read(block, sizeof block);
        if (!n) return false;
        if (*n == 0) break;
        out.append(block, *n);
        if (firstLineOnly && out.find('\n', out.size() - *n) != std::string::npos) break;
    }
    data = std::move(out);
    return true;
}

bool readFirstLine(const fs::path& path, std::string& line) {
    std::string text;
    if (!readFile(path, text, true)) return false;
    text.resize(std::min(text.find('\n'), text.size()));
    if (!text.empty() && text.back() == '\r') text.pop_back();
    line = std::move(text);
    return true;
}

std::string withLineFeeds(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
        out.push_back(text[i]);
    }
    return out;
}

}  // namespace

bool ReadFirstLineFromCommonFilesFolder(const std::string& fileName, std::string& line) {
    line.clear();
    std::string folder;
    if (GetCommonFilesFolder(folder) != kHelperSuccess || !platform::utf8ToWide(fileName)) return false;
    return readFirstLine(platform::pathFromUtf8(folder + fileName), line);
}

bool ReadFirstLineFromTempFolder(const std::string& fileName, std::string& line) {
    line.clear();
    std::wstring folder;
    auto name = platform::utf8ToWide(fileName);
    if (GetTempFolder(folder) != kHelperSuccess || !name) return false;
    auto path = nativePath(folder + *name);
    return path && readFirstLine(*path, line);
}

bool AppendFileContent(const std::wstring& source, const std::wstring& target) {
    auto from = nativePath(source);
    auto to = nativePath(target);
    std::string text;
    if (!from || !to || !readFile(*from, text, false)) return false;
    std::string_view body = text;
    if (body.starts_with("\xEF\xBB\xBF")) body.remove_prefix(3);
    const std::string lines = withLineFeeds(body);
    File out = File::open(*to, FileAccess::write, FileDisposition::openAlways);
    if (!out.valid()) return false;
    const auto before = out.size();
    if (!before || !out.seekToEnd()) return false;
    if (out.writeAll(lines.data(), lines.size())) return true;
    // A partial append is taken back, so a later retry does not copy it twice.
    out.truncate(*before);
    return false;
}

bool TruncateFile(const std::wstring& path) {
    auto p = nativePath(path);
    if (!p) return false;
    File f = File::open(*p, FileAccess::write, FileDisposition::openAlways);
    return f.valid() && f.truncate(0);
}

bool ReadWholeFile(const std::wstring& path, std::string& data) {
    auto p = nativePath(path);
    return p && readFile(*p, data, false);
}

bool WriteWholeFile(const std::wstring& path, const std::string& data) {
    auto p = nativePath(path);
    if (!p) return false;
    File f = File::open(*p, FileAccess::write, FileDisposition::openAlways);
    return f.valid() && f.truncate(0) && f.writeAll(data.data(), data.size());
}

void SetHiddenAttribute(const std::wstring& path) {
    if (auto p = nativePath(path)) platform::setHidden(*p);
}

bool AppendPath(std::wstring& path, const std::wstring& component) {
    std::wstring joined = path;
    std::wstring_view rest = component;
    while (!rest.empty() && rest.front() == kSeparator) rest.remove_prefix(1);
    if (!rest.empty()) {
        if (!joined.empty() && joined.back() != kSeparator) joined.push_back(kSeparator);
        joined.append(rest);
    }
    if (platform::utf16Length(joined) >= kMaxPath) return false;
    path = std::move(joined);
    return true;
}

}  // namespace kesta::vor::internal
