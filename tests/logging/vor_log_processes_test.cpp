// Several processes appending to one "VORClient_default.log" at once.
#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "logging/vor_log_test_support.h"
#include "support/log_writer_process.h"

namespace {

using namespace vorlogtest;

// Each record carries an identifier made of its writer's letter and a number, so the finished log
// alone shows which records arrived, which came twice and which were damaged.
class VorLogProcesses : public testsupport::HermeticTest {};

TEST_F(VorLogProcesses, EveryRecordOfEveryWriterArrivesWhole) {
    constexpr int kWriters = 4;
    constexpr int kRecords = 2000;
    const fs::path go = root_.path() / "go";
    std::vector<pid_t> writers;
    for (int w = 0; w < kWriters; ++w) {
        // The arguments give each writer its letter ('A' + 0 to 'A' + 3, so A to D) and its record
        // count as text. The path of the go file is passed while that file does not exist yet.
        const pid_t pid =
            testsupport::spawnLogWriter({"write-vor", std::string(1, char('A' + w)), std::to_string(kRecords),
                                         go.string()});
        ASSERT_GT(pid, 0);
        writers.push_back(pid);
    }
    // Created only after the last spawn succeeded, so no writer can see the file while others are
    // still to be started.
    testsupport::writeFile(go, "");
    for (pid_t pid : writers) EXPECT_EQ(testsupport::waitExit(pid), 0);

    const VorLog log = readVorLog(root_.temp() / "VORClient_default.log");
    EXPECT_TRUE(log.crlfTerminated);
    // The whole line must match, so two records run together or one with a missing piece count as
    // broken. The identifier is one capital letter and exactly four digits, which limits how far
    // kWriters and kRecords can be raised.
    const std::regex record(
        R"re(SessionID=S-1 Timestamp=\S+ ThreadID=\d+ Component=vor-lib_Writer Description="([A-Z]-\d{4})")re");
    std::map<char, std::set<std::string>> seen;
    int broken = 0;
    for (const std::string& line : log.lines) {
        std::smatch m;
        if (!std::regex_match(line, m, record)) {
            ++broken;
            continue;
        }
        // insert reports false for an identifier already in the set, so a repeated record fails
        // here and does not raise the counts below.
        EXPECT_TRUE(seen[m[1].str()[0]].insert(m[1].str()).second) << "twice: " << m[1].str();
    }
    std::size_t whole = 0;
    for (const auto& [writer, records] : seen) whole += records.size();
    std::printf("[ figure   ] %d processes x %d records: %zu whole records, %d torn lines\n", kWriters, kRecords,
                whole, broken);
    EXPECT_EQ(broken, 0) << "torn or overwritten lines";
    // A writer with no whole record gets an empty set from operator[], so it fails as 0 against
    // 2000 and is not passed over.
    for (int w = 0; w < kWriters; ++w)
        EXPECT_EQ(seen[char('A' + w)].size(), static_cast<std::size_t>(kRecords)) << "writer " << char('A' + w);
}

}  // namespace
