#include "support/log_reader.h"

#include "platform/paths.h"
#include "platform/text.h"
#include "support/test_root.h"

namespace testsupport {

bool parseLogLine(const std::string& line, LogLine& out) {
    std::vector<std::string> fields;
    std::size_t pos = 0;
    while (fields.size() < 9) {
        std::size_t sep = line.find(" | ", pos);
        if (sep == std::string::npos) return false;
        fields.push_back(line.substr(pos, sep - pos));
        pos = sep + 3;
    }
    fields.push_back(line.substr(pos));
    out = LogLine{fields[0], fields[1], fields[2], fields[3], fields[4],
                  fields[5], fields[6], fields[7], fields[8], fields[9]};
    return true;
}

std::vector<std::string> decodeUtf16Lines(const std::string& bytes) {
    std::string body = bytes;
    if (body.size() >= 2 && static_cast<unsigned char>(body[0]) == 0xFF && static_cast<unsigned char>(body[1]) == 0xFE)
        body.erase(0, 2);
    if (body.size() % 2) body.pop_back();
    auto wide = platform::utf16leToWide(body);
    auto utf8 = wide ? platform::wideToUtf8(*wide) : std::nullopt;
    std::vector<std::string> lines;
    if (!utf8) return lines;
    std::size_t pos = 0;
    while (pos < utf8->size()) {
        std::size_t end = utf8->find("\r\n", pos);
        if (end == std::string::npos) {
            lines.push_back(utf8->substr(pos));
            break;
        }
        lines.push_back(utf8->substr(pos, end - pos));
        pos = end + 2;
    }
    return lines;
}

LogCursor::LogCursor() : LogCursor(platform::tempFolder() / "Zolan.log") {}

LogCursor::LogCursor(std::filesystem::path file) : file_(std::move(file)) {
    std::error_code ec;
    auto size = std::filesystem::file_size(file_, ec);
    start_ = ec ? 0 : size;
}

std::vector<LogLine> LogCursor::newLines() const {
    std::string bytes = readFile(file_);
    // A start at or past the end (or a rotated file) means only new content counts.
    std::string tail = start_ <= bytes.size() ? bytes.substr(static_cast<std::size_t>(start_)) : bytes;
    std::vector<LogLine> lines;
    for (const auto& text : decodeUtf16Lines(tail)) {
        LogLine line;
        if (parseLogLine(text, line)) lines.push_back(line);
    }
    return lines;
}

std::vector<std::string> LogCursor::newMessages(const std::string& level) const {
    std::vector<std::string> out;
    for (const auto& l : newLines())
        if (level.empty() || l.level == "[" + level + "]") out.push_back(l.message);
    return out;
}

}  // namespace testsupport
