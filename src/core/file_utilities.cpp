#include "core/file_utilities.h"

#include <cstring>
#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

#include "core/helper_status.h"
#include "core/known_folders.h"
#include "logging/legacy_logger.h"
#include "platform/file.h"
#include "platform/hidden_files.h"
#include "platform/paths.h"
#include "platform/text.h"
#include "platform/trusted_files.h"
#include "platform/whole_file.h"

namespace kesta::vor::internal {
namespace {

namespace fs = std::filesystem;
using platform::File;
using platform::FileAccess;
using platform::FileDisposition;

constexpr const char* kComponent = "Utilities";
constexpr std::size_t kBlockSize = 4096;
// A configuration file's first line is short; a file of any size costs no more.
constexpr std::size_t kFirstLineLimit = 8192;
// The piece a log is copied in when it is rotated.
constexpr std::size_t kCopyBlockSize = 64 * 1024;
constexpr std::size_t kMaxPath = 260;  // characters, the terminator included
constexpr wchar_t kSeparator = static_cast<wchar_t>(fs::path::preferred_separator);

std::optional<fs::path> nativePath(const std::wstring& path) {
    auto utf8 = platform::wideToUtf8(path);
    if (!utf8 || utf8->empty()) return std::nullopt;
    return platform::pathFromUtf8(*utf8);
}

// Reads the whole file, or up to the first line feed (at most
// kFirstLineLimit bytes) when `firstLineOnly`.
bool readFile(const fs::path& path, std::string& data, bool firstLineOnly) {
    File f = File::open(path, FileAccess::read, FileDisposition::openExisting);
    if (!f.valid()) return false;
    std::string out;
    char block[kBlockSize];
    for (;;) {
        const std::size_t room = firstLineOnly ? std::min(sizeof block, kFirstLineLimit - out.size()) : sizeof block;
        auto n = f.read(block, room);
        if (!n) return false;
        if (*n == 0) break;
        out.append(block, *n);
        if (firstLineOnly &&
            (out.find('\n', out.size() - *n) != std::string::npos || out.size() >= kFirstLineLimit))
            break;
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

// Turns CR LF into LF piece by piece; a CR at the end of a piece waits for the
// next one to tell whether a LF follows. The text between the CRs dropped is
// copied a run at a time.
class LineFeedFilter {
public:
    void add(std::string_view piece, std::string& out) {
        if (piece.empty()) return;
        if (pendingCr_ && piece.front() != '\n') out.push_back('\r');
        pendingCr_ = false;
        const char* const data = piece.data();
        const std::size_t size = piece.size();
        std::size_t run = 0;  // start of the text not copied yet
        std::size_t from = 0;
        for (;;) {
            const void* cr = std::memchr(data + from, '\r', size - from);
            if (!cr) break;
            const std::size_t at = static_cast<std::size_t>(static_cast<const char*>(cr) - data);
            if (at + 1 == size) {
                out.append(data + run, at - run);
                pendingCr_ = true;
                return;
            }
            from = at + 1;
            if (data[from] == '\n') {
                out.append(data + run, at - run);
                run = from;
            }
        }
        out.append(data + run, size - run);
    }
    void finish(std::string& out) {
        if (pendingCr_) out.push_back('\r');
        pendingCr_ = false;
    }

private:
    bool pendingCr_ = false;
};

// Appends the source's text to the open target in fixed-size pieces, so a log
// of any size costs the same memory.
bool appendConverted(File& in, File& out) {
    constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
    std::vector<char> block(kCopyBlockSize);
    std::string head, converted;
    converted.reserve(kCopyBlockSize + 1);
    LineFeedFilter filter;
    bool started = false;
    for (;;) {
        auto n = in.read(block.data(), block.size());
        if (!n) return false;
        std::string_view piece(block.data(), *n);
        if (!started) {
            // The mark is dropped, even when the first read brought less of it.
            head.append(piece);
            if (*n != 0 && head.size() < kByteOrderMark.size() && kByteOrderMark.starts_with(head)) continue;
            piece = head;
            if (piece.starts_with(kByteOrderMark)) piece.remove_prefix(kByteOrderMark.size());
            started = true;
        }
        converted.clear();
        filter.add(piece, converted);
        if (*n == 0) filter.finish(converted);
        if (!out.writeAll(converted.data(), converted.size())) return false;
        if (*n == 0) return true;
        head.clear();
        head.shrink_to_fit();
    }
}

}  // namespace

bool ReadFirstLineFromCommonFilesFolder(const std::string& fileName, std::string& line) {
    line.clear();
    std::string folder;
    if (GetCommonFilesFolder(folder) != kHelperSuccess || !platform::utf8ToWide(fileName)) return false;
    const fs::path file = platform::pathFromUtf8(folder + fileName);
    if (!platform::fileExists(file)) return false;
    // A machine-wide setting someone else could have written counts as missing.
    fs::path checked;
    if (auto why = platform::untrustedBecause(file, checked)) {
        Logger::getInstance().logWarn(kComponent, "%s not used: %s", platform::pathToUtf8(file).c_str(), why->c_str());
        return false;
    }
    return readFirstLine(checked, line);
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
    if (!from || !to) return false;
    File in = File::open(*from, FileAccess::read, FileDisposition::openExisting);
    if (!in.valid()) return false;
    File out = File::open(*to, FileAccess::write, FileDisposition::openAlways);
    if (!out.valid()) return false;
    const auto before = out.size();
    if (!before || !out.seekToEnd()) return false;
    if (appendConverted(in, out)) return true;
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
    return p && platform::writeWholeFile(*p, data, platform::WholeFileWrite::replace);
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
