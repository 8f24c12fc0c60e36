/*
 * Shows the error lines two log files gained since a LibraryLogs was constructed. The constructor
 * fixes the folder and records both sizes; printing reads each file from its recorded size,
 * converts the UTF-16LE one to UTF-8 and keeps the last matching lines. Construction must
 * therefore come before the work whose errors are wanted. A file missing at construction counts as
 * empty, so a log created later is read whole.
 */
#include "sign_in/library_logs.h"

#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace signin {
namespace {

namespace fs = std::filesystem;

constexpr char kLegacyLog[] = "Zolan.log";                 // UTF-16LE lines
constexpr char kCurrentLog[] = "VORClient_default.log";    // UTF-8 records

std::string variable(const char* name) {
    const char* value = std::getenv(name);
    return value ? value : "";
}

// The library's temp folder: $TMPDIR, else the user's own cache folder.
fs::path libraryTempFolder() {
    if (std::string temp = variable("TMPDIR"); !temp.empty()) return temp;
    // A relative XDG_CACHE_HOME is ignored, as the XDG base directory rules ask.
    if (std::string cache = variable("XDG_CACHE_HOME"); !cache.empty() && fs::path(cache).is_absolute())
        return fs::path(cache) / "tevlib" / "tmp";
    std::string home = variable("HOME");
    if (home.empty())
        if (const passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_dir) home = pw->pw_dir;
    return fs::path(home.empty() ? "/" : home) / ".cache" / "tevlib" / "tmp";
}

std::uintmax_t sizeOf(const fs::path& file) {
    std::error_code ec;
    const std::uintmax_t size = fs::file_size(file, ec);
    // On failure file_size returns the largest value, which would be useless as a starting offset;
    // 0 means read from the beginning.
    return ec ? 0 : size;
}

std::string bytesFrom(const fs::path& file, std::uintmax_t start) {
    std::ifstream in(file, std::ios::binary);
    if (start > sizeOf(file)) start = 0;  // rotated meanwhile: all of it is new
    in.seekg(static_cast<std::streamoff>(start));
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void appendUtf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        // U+20AC takes this branch and becomes E2 82 AC: 4 bits, then 6, then 6.
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

// UTF-16LE as UTF-8; an unpaired surrogate becomes U+FFFD.
std::string fromUtf16le(const std::string& bytes) {
    std::string out;
    const auto unit = [&](std::size_t i) {
        // Through unsigned char, because a byte of 0x80 or more in a signed char would spread its
        // sign over the high bits.
        return static_cast<char16_t>(static_cast<unsigned char>(bytes[i]) |
                                     (static_cast<unsigned char>(bytes[i + 1]) << 8));
    };
    // An odd byte at the end, half of a unit, is dropped.
    for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
        const char16_t u = unit(i);
        if (u >= 0xD800 && u < 0xDC00 && i + 3 < bytes.size() && unit(i + 2) >= 0xDC00 && unit(i + 2) < 0xE000) {
            // D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = U+1F600. The index then moves past
            // the low half too.
            appendUtf8(out, 0x10000 + ((static_cast<char32_t>(u) - 0xD800) << 10) + (unit(i + 2) - 0xDC00));
            i += 2;
        } else {
            appendUtf8(out, u >= 0xD800 && u < 0xE000 ? U'\uFFFD' : u);
        }
    }
    return out;
}

// A line at a warning level or above, or one that tells of an error or a failure.
bool isErrorRecord(const std::string& line) {
    std::string lower(line);
    // The search ignores case. tolower needs a value in unsigned char range, hence the parameter
    // type.
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
    for (const char* mark : {"[warn]", "[error]", "[fatal]", "error", "fail"})
        if (lower.find(mark) != std::string::npos) return true;
    return false;
}

void printLast(const char* name, const std::string& text, std::size_t count) {
    std::vector<std::string> records;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        // A last line without a newline still counts as a record.
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(start, end - start);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (isErrorRecord(line)) records.push_back(std::move(line));
        start = end + 1;
    }
    if (records.empty()) return;
    std::printf("last error records of %s:\n", name);
    // With 7 records and a count of 3 this starts at index 4. The comparison keeps the unsigned
    // subtraction from wrapping when there are fewer records than asked for.
    for (std::size_t i = records.size() > count ? records.size() - count : 0; i < records.size(); ++i)
        std::printf("   %s\n", records[i].c_str());
}

}  // namespace

// The sizes are taken from folder_, so folder_ must stay declared before them in the class:
// members are initialised in declaration order.
LibraryLogs::LibraryLogs()
    : folder_(libraryTempFolder()),
      legacyStart_(sizeOf(folder_ / kLegacyLog)),
      currentStart_(sizeOf(folder_ / kCurrentLog)) {}

void LibraryLogs::printErrorRecords(std::size_t count) const {
    std::printf("the library's logs: %s and %s\n", (folder_ / kLegacyLog).c_str(), (folder_ / kCurrentLog).c_str());
    // The limit applies to each log separately, so up to twice `count` records may appear.
    printLast(kCurrentLog, bytesFrom(folder_ / kCurrentLog, currentStart_), count);
    printLast(kLegacyLog, fromUtf16le(bytesFrom(folder_ / kLegacyLog, legacyStart_)), count);
}

}  // namespace signin
