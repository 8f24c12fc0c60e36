// Reading the legacy UTF-16LE log back in tests.
#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/text.h"
#include "support/test_root.h"

namespace logtest {

// The dated copy's name "Zolan M-d-yyyy hh-mm-ss.log", computed on its own so
// the name format is checked too.
inline std::string datedName(std::int64_t unixSeconds) {
    const auto t = platform::localTimeOf(unixSeconds);
    char name[96];
    std::snprintf(name, sizeof name, "Zolan %d-%d-%d %02d-%02d-%02d.log", t.month, t.day, t.year, t.hour, t.minute,
                  t.second);
    return name;
}

struct LogFile {
    std::string bytes;
    bool bom = false;                 // starts with FF FE
    bool crlfTerminated = true;       // every line ends in CR LF, no stray CR or LF
    std::vector<std::wstring> lines;  // without their CR LF
};

// Decodes the lines from byte `textStart` on: after the mark by default, or
// after foreign contents the target appended to.
inline LogFile readLog(const std::filesystem::path& path, std::size_t textStart = 2) {
    LogFile log;
    log.bytes = testsupport::readFile(path);
    log.bom = log.bytes.size() >= 2 && log.bytes.compare(0, 2, "\xFF\xFE") == 0;
    if (textStart == 2 && !log.bom) return log;
    if (textStart > log.bytes.size()) return log;
    const auto text = platform::utf16leToWide(std::string_view(log.bytes).substr(textStart));
    if (!text) {
        log.crlfTerminated = false;
        return log;
    }
    std::size_t start = 0;
    while (start < text->size()) {
        const std::size_t end = text->find(L"\r\n", start);
        if (end == std::wstring::npos) {
            log.crlfTerminated = false;
            log.lines.push_back(text->substr(start));
            break;
        }
        log.lines.push_back(text->substr(start, end - start));
        start = end + 2;
    }
    for (const auto& line : log.lines)
        if (line.find_first_of(L"\r\n") != std::wstring::npos) log.crlfTerminated = false;
    return log;
}

// The fields of a line, split at each " | ".
inline std::vector<std::wstring> fieldsOf(const std::wstring& line) {
    std::vector<std::wstring> fields;
    std::size_t start = 0;
    for (std::size_t at; (at = line.find(L" | ", start)) != std::wstring::npos; start = at + 3)
        fields.push_back(line.substr(start, at - start));
    fields.push_back(line.substr(start));
    return fields;
}

// The message (tenth field) of every line; a message may itself hold " | ".
inline std::vector<std::wstring> messagesOf(const LogFile& log) {
    std::vector<std::wstring> messages;
    for (const auto& line : log.lines) {
        auto fields = fieldsOf(line);
        std::wstring message;
        for (std::size_t i = 9; i < fields.size(); ++i) message += (i > 9 ? L" | " : L"") + fields[i];
        messages.push_back(message);
    }
    return messages;
}

inline std::string utf16le(const std::wstring& text) { return *platform::wideToUtf16le(text); }

}  // namespace logtest
