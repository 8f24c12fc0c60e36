#include "sign_in/library_logs.h"

#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <optional>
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

// A line of the legacy log at a warning level or above, or one of the
// transport's failure; a record of the current log (which has no level) that
// tells of an error or a failure, but not one that only says a record to
// remove was not stored.
bool isErrorRecord(const std::string& line, bool legacy) {
    std::string lower(line);
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
    const auto has = [&](const char* mark) { return lower.find(mark) != std::string::npos; };
    if (legacy)
        return has("[warn]") || has("[error]") || has("[fatal]") || has("request_error") || has("request error") ||
               has("secure failure");
    return (has("error") || has("fail")) && !has("not found in storage");
}

std::vector<std::string> errorRecords(const std::string& text, bool legacy) {
    std::vector<std::string> records;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(start, end - start);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (isErrorRecord(line, legacy)) records.push_back(std::move(line));
        start = end + 1;
    }
    return records;
}

void printLast(const char* name, const std::vector<std::string>& records, std::size_t count) {
    if (records.empty()) return;
    std::printf("   error records of this step in %s:\n", name);
    for (std::size_t i = records.size() > count ? records.size() - count : 0; i < records.size(); ++i)
        std::printf("      %s\n", records[i].c_str());
}

// The transport's words for the failure: what follows "request error <code>: "
// in a record (the legacy log writes "Request error"), with the code.
struct TransportWords {
    long code = 0;
    std::string words;
};

std::optional<TransportWords> transportWords(const std::vector<std::string>& records) {
    for (const std::string& record : records) {
        std::string lower(record);
        std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
        const std::size_t at = lower.find("request error ");
        if (at == std::string::npos) continue;
        const char* digits = record.c_str() + at + std::strlen("request error ");
        char* end = nullptr;
        const long code = std::strtol(digits, &end, 10);
        if (end == digits || end[0] != ':' || end[1] != ' ') continue;
        std::string words = end + 2;
        // A record of the current log ends in the closing quote of its description.
        if (!words.empty() && words.back() == '"') words.pop_back();
        return TransportWords{code, words};
    }
    return std::nullopt;
}

// What failed, in words, from the transport's code, else from the status.
std::string whatFailed(int status, const std::optional<TransportWords>& transport) {
    const bool proxy = transport && transport->words.find("proxy") != std::string::npos;
    switch (transport ? transport->code : 0) {
    case 12007:
        return proxy ? "the proxy's name was not resolved" : "the service's host name was not resolved";
    case 12029:
        return proxy ? "no connection could be made to the proxy" : "no connection could be made to the service";
    case 12175:
        return "TLS or the certificate was refused";
    case 12002:
        return "no answer came in time";
    case 12030:
        return "the connection broke off";
    case 12152:
        return "the answer was not one of HTTP";
    default:
        break;
    }
    switch (status) {
    case 21:  // TEV_ERROR_TIMEOUT
        return "no answer came in time";
    case 22:  // TEV_ERROR_HTTPFAILURE
        return "the request did not reach the service or got no whole answer";
    case 23:  // TEV_ERROR_SSLFAILURE
        return "TLS or the certificate was refused";
    default:
        return "";
    }
}

}  // namespace

// The sizes are taken from folder_, so folder_ must stay declared before them in the class:
// members are initialised in declaration order.
LibraryLogs::LibraryLogs()
    : folder_(libraryTempFolder()),
      legacyStart_(sizeOf(folder_ / kLegacyLog)),
      currentStart_(sizeOf(folder_ / kCurrentLog)) {}

void LibraryLogs::markStep() {
    legacyStart_ = sizeOf(folder_ / kLegacyLog);
    currentStart_ = sizeOf(folder_ / kCurrentLog);
}

void LibraryLogs::explainFailedStep(int status, const std::string& host, std::size_t count) const {
    const auto current = errorRecords(bytesFrom(folder_ / kCurrentLog, currentStart_), false);
    const auto legacy = errorRecords(fromUtf16le(bytesFrom(folder_ / kLegacyLog, legacyStart_)), true);
    auto transport = transportWords(legacy);
    if (!transport) transport = transportWords(current);
    if (const std::string what = whatFailed(status, transport); !what.empty())
        std::printf("   what failed: %s%s\n", what.c_str(),
                    transport ? (" (" + transport->words + ")").c_str() : "");
    const std::string caFile = variable("TEVLIB_HTTPS_CA_FILE");
    std::printf("   host: %s; CA file: %s\n", host.c_str(),
                caFile.empty() ? "the system's certificates, unless the settings file's https_ca_file names one"
                               : (caFile + " (TEVLIB_HTTPS_CA_FILE)").c_str());
    std::printf("   the library's logs: %s and %s\n", (folder_ / kLegacyLog).c_str(), (folder_ / kCurrentLog).c_str());
    printLast(kCurrentLog, current, count);
    printLast(kLegacyLog, legacy, count);
}

}  // namespace signin
