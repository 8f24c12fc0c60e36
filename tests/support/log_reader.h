// Reads the lines a test caused in a UTF-16LE "Zolan.log": a cursor remembers
// where the file ended when it was made and returns only what came after.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace testsupport {

struct LogLine {
    std::string timestamp, level, pid, loggerName, context, component, tag1, tag2, threadId, message;
};

// Splits one decoded line into its ten fields; false when it has fewer.
bool parseLogLine(const std::string& line, LogLine& out);

class LogCursor {
public:
    // The facade's log: "Zolan.log" in the current temp folder.
    LogCursor();
    explicit LogCursor(std::filesystem::path file);

    std::vector<LogLine> newLines() const;
    // Messages of the new lines, optionally only those of one level ("INFO").
    std::vector<std::string> newMessages(const std::string& level = "") const;

private:
    std::filesystem::path file_;
    std::uintmax_t start_ = 0;
};

}  // namespace testsupport
