/*
 * Turns what was added to a log since a cursor was made into parsed lines. The constructor notes
 * the file's size, newLines() decodes from that byte on and drops lines that do not parse, and
 * newMessages() filters its result by level. The cursor never advances, so a later call returns
 * the earlier lines again.
 */
#include "support/log_reader.h"

#include "platform/paths.h"
#include "platform/text.h"
#include "support/log_file_reader.h"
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
    // The tenth field takes the rest of the line, so a message that itself holds " | " stays
    // whole.
    fields.push_back(line.substr(pos));
    out = LogLine{fields[0], fields[1], fields[2], fields[3], fields[4],
                  fields[5], fields[6], fields[7], fields[8], fields[9]};
    return true;
}

LogCursor::LogCursor() : LogCursor(platform::tempFolder() / "Zolan.log") {}

LogCursor::LogCursor(std::filesystem::path file) : file_(std::move(file)) {
    std::error_code ec;
    auto size = std::filesystem::file_size(file_, ec);
    start_ = ec ? 0 : size;
}

std::vector<LogLine> LogCursor::newLines() const {
    // Past the mark of a file that did not exist yet; the whole file when it
    // was rotated or emptied since.
    std::error_code ec;
    const auto size = std::filesystem::file_size(file_, ec);
    std::size_t from = ec || start_ > size ? 0 : static_cast<std::size_t>(start_);
    // With start_ 500 and a file now 300 bytes long, from is 0 and is raised to 2, past the
    // byte-order mark; with 800 bytes, reading starts at 500.
    auto log = logtest::readLog(file_, from < 2 ? 2 : from);
    std::vector<LogLine> lines;
    for (const auto& wide : log.lines) {
        LogLine line;
        auto text = platform::wideToUtf8(wide);
        if (text && parseLogLine(*text, line)) lines.push_back(line);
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
