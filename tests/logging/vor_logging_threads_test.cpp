// Many components logging at once through GetLogger into the process's
// "VORClient_default.log": every record whole, once, with its own tag.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <set>
#include <thread>
#include <vector>

#include "core/vor_lib_factory.h"
#include "logging/vor_logger.h"
#include "platform/paths.h"
#include "support/test_root.h"

namespace {

using namespace kesta::vor::internal;

TEST(VorLoggingThreads, EachComponentKeepsItsTagAndNoRecordIsLostOrTorn) {
    const auto file = platform::tempFolder() / "VORClient_default.log";
    ASSERT_NE(GetLogger("Start"), nullptr);
    std::error_code ec;
    // Everything already in the file lies before this offset and is skipped when the log is read
    // back.
    const auto start = std::filesystem::file_size(file, ec);
    ASSERT_FALSE(ec) << "the log file exists once a logger was handed out";

    constexpr int kThreads = 8;
    constexpr int kRecords = 250;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([t] {
            // Fetched once and used for all 250 records, so the pointer must stay valid and keep
            // its tag across the Interloper calls at n = 0, 50, 100, 150 and 200.
            AbstractLogger* log = GetLogger("Worker" + std::to_string(t));
            for (int n = 0; n < kRecords; ++n) {
                // Another component asking for its logger must not change ours.
                if (n % 50 == 0) GetLogger("Interloper" + std::to_string(t));
                log->Info("%s: t=%d n=%d", "Work", t, n);
            }
        });
    }
    for (auto& th : threads) th.join();

    const std::string bytes = testsupport::readFile(file).substr(static_cast<std::size_t>(start));
    // Group 1 is the worker number in the tag and group 2 the one in the message. If they differ,
    // a record went out under another thread's tag.
    const std::regex form(
        "SessionID=\\S+ Timestamp=\\S+ ThreadID=[0-9]+ Component=vor-lib_Worker([0-9]+) "
        "Description=\"Work: t=([0-9]+) n=([0-9]+)\"");
    std::set<std::pair<int, int>> seen;
    std::size_t pos = 0;
    for (std::size_t end; (end = bytes.find("\r\n", pos)) != std::string::npos; pos = end + 2) {
        const std::string line = bytes.substr(pos, end - pos);
        // Skips other components' lines. A record torn inside this very text is skipped too, but
        // then its pair is missing from the final count.
        if (line.find("Component=vor-lib_Worker") == std::string::npos) continue;
        std::smatch m;
        ASSERT_TRUE(std::regex_match(line, m, form)) << line;
        EXPECT_EQ(m[1], m[2]) << line;
        EXPECT_TRUE(seen.insert({std::stoi(m[2]), std::stoi(m[3])}).second) << "twice: " << line;
    }
    EXPECT_EQ(pos, bytes.size()) << "the last record ends its line";
    // 8 * 250 = 2000 distinct pairs.
    EXPECT_EQ(seen.size(), static_cast<std::size_t>(kThreads * kRecords));
}

}  // namespace
