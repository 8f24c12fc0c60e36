// Both logs written into a file that may grow no further (a full disk, a file
// size limit): a line that does not fit is taken back whole, never left cut
// for the next line to be glued to.
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "logging/vor_log_test_support.h"
#include "platform/text.h"
#include "support/log_file_reader.h"
#include "support/log_writer_process.h"

namespace {

namespace fs = std::filesystem;

class LogSizeLimit : public testsupport::HermeticTest {};

constexpr int kLines = 40;
// Bytes the log may still grow by: none, part of a line, several lines and part of one.
constexpr unsigned kRooms[] = {1, 101, 1000};

int runWriter(const std::string& log, unsigned room) {
    const pid_t pid = testsupport::spawnLogWriter({"write-at-limit", log, std::to_string(room), std::to_string(kLines)});
    return pid > 0 ? testsupport::waitExit(pid) : -1;
}

// The messages must be "line-0000", "line-0001", ... : the lines that fitted, in order.
void expectLeadingLines(const std::vector<std::string>& messages, unsigned room) {
    for (std::size_t i = 0; i < messages.size(); ++i) {
        std::string expected = std::to_string(i);
        expected = "line-" + std::string(4 - expected.size(), '0') + expected;
        EXPECT_EQ(messages[i], expected) << "room " << room;
    }
    if (room >= 1000) {
        EXPECT_GT(messages.size(), 0u) << "the lines that fit are kept";
    }
    EXPECT_LT(messages.size(), static_cast<std::size_t>(kLines)) << "the limit was reached";
}

TEST_F(LogSizeLimit, ZolanLogKeepsWholeLinesOnly) {
    const fs::path path = root_.temp() / "Zolan.log";
    for (const unsigned room : kRooms) {
        fs::remove(path);
        ASSERT_EQ(runWriter("zolan", room), 0);
        const auto log = logtest::readLog(path);
        ASSERT_TRUE(log.bom);
        EXPECT_TRUE(log.crlfTerminated) << "room " << room << ": the file ends inside a line";
        std::vector<std::string> messages;
        for (const auto& line : log.lines) {
            const auto fields = logtest::fieldsOf(line);
            ASSERT_EQ(fields.size(), 10u) << "room " << room << ": " << platform::wideToUtf8Lenient(line);
            if (fields[5] == L"Writer") messages.push_back(platform::wideToUtf8Lenient(fields[9]));
        }
        expectLeadingLines(messages, room);
    }
}

TEST_F(LogSizeLimit, VorClientLogKeepsWholeRecordsOnly) {
    const fs::path path = root_.temp() / "VORClient_default.log";
    const std::regex record(
        R"re(SessionID=S-1 Timestamp=\S+ ThreadID=\d+ Component=vor-lib_Writer Description="([a-z]+(-\d{4})?)")re");
    for (const unsigned room : kRooms) {
        fs::remove(path);
        ASSERT_EQ(runWriter("vor", room), 0);
        const auto log = vorlogtest::readVorLog(path);
        EXPECT_TRUE(log.crlfTerminated) << "room " << room << ": the file ends inside a record";
        std::vector<std::string> messages;
        for (const std::string& line : log.lines) {
            std::smatch m;
            ASSERT_TRUE(std::regex_match(line, m, record)) << "room " << room << ": " << line;
            if (m[1] != "first") messages.push_back(m[1]);
        }
        expectLeadingLines(messages, room);
    }
}

}  // namespace
