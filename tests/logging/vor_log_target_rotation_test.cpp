#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <fstream>
#include <regex>
#include <string>
#include <unistd.h>
#include <utility>
#include <vector>

#include "logging/vor_log_test_support.h"
#include "platform/unix/syscalls.h"
#include "support/process_resources.h"

namespace {

using namespace vorlogtest;
using kesta::vor::internal::kVorLogRotationSize;
using testsupport::readFile;
using testsupport::writeFile;

// A log of `size` bytes in CR LF lines, as the target writes them.
std::string logOfSize(std::size_t size) {
    std::string bytes;
    bytes.reserve(size + 16);
    for (int i = 0; bytes.size() < size; ++i) {
        char line[32];  // 16 bytes while i has nine digits
        std::snprintf(line, sizeof line, "line %09d\r\n", i);
        bytes += line;
    }
    bytes.resize(size);
    return bytes;
}

std::string withLineFeeds(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i)
        if (!(text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n')) out += text[i];
    return out;
}

void grow(const fs::path& path, std::size_t bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::app);
    out << std::string(bytes, 'x');
}

class VorLogTargetRotation : public testsupport::HermeticTest {};

TEST_F(VorLogTargetRotation, CopiesAsideAndEmptiesAtTwoMebibytesWhenInitialized) {
    struct Case {
        std::size_t size;
        bool rotates;
    };
    for (const Case c : {Case{kVorLogRotationSize, true}, Case{kVorLogRotationSize - 1, false}}) {
        Scene s;
        const std::string old = logOfSize(c.size);
        writeFile(s.live, old);
        ASSERT_TRUE(s.start());
        if (c.rotates) {
            EXPECT_TRUE(readFile(s.copy) == withLineFeeds(old)) << "the copy holds the old text with LF ends";
            EXPECT_EQ(fs::file_size(s.live), 0u);
        } else {
            EXPECT_FALSE(fs::exists(s.copy));
            EXPECT_EQ(fs::file_size(s.live), c.size);
        }
        writeNarrowf(s.target, LogLevel::info, 0, "%s", "after");
        const std::string prefix = c.rotates ? "" : old;
        const auto log = readVorLog(s.live, prefix.size());
        ASSERT_EQ(log.lines.size(), 1u) << c.size;
        EXPECT_TRUE(log.crlfTerminated);
        EXPECT_NE(log.lines[0].find("Description=\"after\""), std::string::npos);
        EXPECT_TRUE(log.bytes.compare(0, prefix.size(), prefix) == 0);
    }
}

TEST_F(VorLogTargetRotation, AppendsToADatedCopyThatExists) {
    Scene s;
    const std::string old = logOfSize(kVorLogRotationSize);
    writeFile(s.live, old);
    writeFile(s.copy, "EARLIER COPY\n");
    ASSERT_TRUE(s.start());
    EXPECT_TRUE(readFile(s.copy) == "EARLIER COPY\n" + withLineFeeds(old));
    EXPECT_EQ(fs::file_size(s.live), 0u);
}

TEST_F(VorLogTargetRotation, TheDatedNameFollowsTheLocalTimeNow) {
    writeFile(root_.temp() / "VORClient_default.log", logOfSize(kVorLogRotationSize));
    LogTargetDefault target;  // the real clock
    ASSERT_TRUE(target.SetLogFile(kLogName) && target.Initialize());
    const std::regex dated(R"(VORClient_default \d{1,2}-\d{1,2}-\d{4} \d{2}-\d{2}-\d{2}-\d{3}\.log)");
    int copies = 0;
    for (const auto& entry : fs::directory_iterator(root_.temp()))
        if (std::regex_match(entry.path().filename().string(), dated)) ++copies;
    EXPECT_EQ(copies, 1);
}

TEST_F(VorLogTargetRotation, TheSizeCheckRunsHourlyByTheTimesOfTheRecords) {
    Scene s;
    ASSERT_TRUE(s.start());
    grow(s.live, kVorLogRotationSize);  // behind the target's back
    constexpr std::int64_t kHour = 3600 * 1000;
    struct Step {
        std::int64_t at;
        bool rotatedAfter;
    };
    // Each write compares the previous record's time with the last check.
    const Step steps[] = {
        {kNowMillis + 1000, false},
        {kNowMillis + kHour - 1000, false},
        {kNowMillis + kHour, false},
        {kNowMillis + kHour + 1000, true},
    };
    for (const Step& step : steps) {
        writeNarrowf(s.target, LogLevel::info, step.at, "%s", "tick");
        EXPECT_EQ(fs::exists(s.copy), step.rotatedAfter) << step.at - kNowMillis;
    }
    const auto log = readVorLog(s.live);
    ASSERT_EQ(log.lines.size(), 1u) << "only the record after the check is left";
    EXPECT_GT(fs::file_size(s.copy), kVorLogRotationSize);

    // The next check is due an hour after that record, not after the first one.
    writeFile(s.copy, "");
    grow(s.live, kVorLogRotationSize);
    writeNarrowf(s.target, LogLevel::info, kNowMillis + kHour + 2000, "%s", "soon");
    writeNarrowf(s.target, LogLevel::info, kNowMillis + 2 * kHour, "%s", "still soon");
    EXPECT_EQ(fs::file_size(s.copy), 0u);
    writeNarrowf(s.target, LogLevel::info, kNowMillis + 2 * kHour + 1000, "%s", "due");
    writeNarrowf(s.target, LogLevel::info, kNowMillis + 2 * kHour + 2000, "%s", "checked");
    EXPECT_GT(fs::file_size(s.copy), kVorLogRotationSize);
}

ssize_t failingWrite(int, const void*, size_t) {
    errno = ENOSPC;
    return -1;
}

TEST_F(VorLogTargetRotation, AFailedCopyLeavesTheLogUntruncated) {
    enum class Fault { copyNameIsAFolder, diskFull };
    for (const Fault fault : {Fault::copyNameIsAFolder, Fault::diskFull}) {
        Scene s;
        const std::string old = logOfSize(kVorLogRotationSize);
        writeFile(s.live, old);
        if (fault == Fault::copyNameIsAFolder) fs::create_directories(s.copy);
        ASSERT_TRUE(s.target.SetLogFile(kLogName));
        {
            struct Reset {
                ~Reset() { platform::unix_sys::resetSysCalls(); }
            } reset;
            if (fault == Fault::diskFull) platform::unix_sys::sysCalls().write = &failingWrite;
            EXPECT_TRUE(s.target.Initialize());
        }
        EXPECT_TRUE(readFile(s.live) == old) << static_cast<int>(fault);

        // Records still reach the untruncated log.
        writeNarrowf(s.target, LogLevel::info, 0, "%s", "kept");
        const auto log = readVorLog(s.live, old.size());
        ASSERT_EQ(log.lines.size(), 1u);
        EXPECT_TRUE(log.crlfTerminated);
        EXPECT_TRUE(log.bytes.compare(0, old.size(), old) == 0);
    }
}

// The rotation as it copied before, a byte at a time: CR LF turned into LF,
// a CR at the end of a piece held back until the next piece tells.
std::string convertedByteByByte(const std::string& text) {
    std::string out;
    bool pendingCr = false;
    for (char c : text) {
        if (pendingCr && c != '\n') out.push_back('\r');
        pendingCr = c == '\r';
        if (!pendingCr) out.push_back(c);
    }
    if (pendingCr) out.push_back('\r');
    return out;
}

// A live log, made again identically on each pass: a byte-order mark, then
// lines of varied length, most ended by CR LF, some holding a lone CR, ending
// CR CR LF or ending with a lone CR. Each line begins with a letter, so its
// rotated text does not depend on its neighbours.
class VariedLog {
public:
    explicit VariedLog(std::size_t size) : left_(size) {
        std::uint64_t state = 19;
        for (int i = 0; i < 256; ++i) {
            Stretch stretch;
            for (int lines = 0; lines < 40; ++lines) {
                state = state * 6364136223846793005u + 1442695040888963407u;
                const auto r = static_cast<std::uint32_t>(state >> 33);
                std::string text;
                for (std::size_t n = 1 + r % 120; text.size() < n;) text += static_cast<char>('a' + (r + n) % 26);
                switch ((r >> 8) % 8) {
                case 5: text.insert(text.size() / 2, "\r"); text += "\r\n"; break;
                case 6: text += "\r\r\n"; break;
                case 7: text += "\r"; break;
                default: text += "\r\n"; break;
                }
                stretch.text += text;
            }
            for (std::size_t at = 0; at < stretch.text.size(); ++at)
                if (stretch.text[at] == '\r') stretch.crs.push_back({at, stretch.text[at + 1] == '\n'});
            stretch.rotated = convertedByteByByte(stretch.text);
            stretches_.push_back(std::move(stretch));
        }
    }
    // The next megabyte or so of the log and of its rotated copy; false once
    // the log is whole. Counts the CRs that end a 64 KiB piece of the log.
    bool next(std::string& log, std::string& rotated) {
        log.clear();
        rotated.clear();
        if (left_ == 0) return false;
        if (offset_ == 0) log = "\xEF\xBB\xBF";
        offset_ += log.size();
        while (log.size() < (1u << 20) && log.size() < left_) {
            pick_ = pick_ * 6364136223846793005u + 1442695040888963407u;
            const Stretch& stretch = stretches_[(pick_ >> 33) % stretches_.size()];
            for (const auto& [at, lineFeedNext] : stretch.crs)
                if ((offset_ + at) % 65536 == 65535) ++(lineFeedNext ? crLfAcrossEdges : loneCrAtEdges);
            log += stretch.text;
            rotated += stretch.rotated;
            offset_ += stretch.text.size();
        }
        left_ -= std::min(left_, log.size());
        return true;
    }
    int crLfAcrossEdges = 0;
    int loneCrAtEdges = 0;

private:
    // Forty lines; a CR that ends the text is followed by the next one's letter.
    struct Stretch {
        std::string text, rotated;
        std::vector<std::pair<std::size_t, bool>> crs;  // offset, whether LF follows
    };
    std::vector<Stretch> stretches_;
    std::size_t left_;
    std::uint64_t offset_ = 0;
    std::uint64_t pick_ = 7;
};

TEST_F(VorLogTargetRotation, TheDatedCopyOfA200MegabyteLogIsTheByteByByteConversion) {
    constexpr std::size_t kSize = 200u * 1000 * 1000;
    Scene s;
    std::string log, expected, actual;
    {
        VariedLog source(kSize);
        std::ofstream out(s.live, std::ios::binary);
        while (source.next(log, expected)) out << log;
        ASSERT_TRUE(out.good());
        // The log has what the piece edges must carry over.
        EXPECT_GT(source.crLfAcrossEdges, 0);
        EXPECT_GT(source.loneCrAtEdges, 0);
    }
    ASSERT_TRUE(s.start());
    EXPECT_EQ(fs::file_size(s.live), 0u);
    std::ifstream copy(s.copy, std::ios::binary);
    VariedLog source(kSize);
    std::uint64_t offset = 0;
    while (source.next(log, expected)) {
        actual.assign(expected.size(), '\0');
        copy.read(actual.data(), static_cast<std::streamsize>(actual.size()));
        ASSERT_EQ(static_cast<std::size_t>(copy.gcount()), expected.size()) << "the copy ends at " << offset;
        if (actual != expected) {
            const auto differs = std::mismatch(actual.begin(), actual.end(), expected.begin()).first - actual.begin();
            FAIL() << "the copy differs at byte " << offset + static_cast<std::uint64_t>(differs);
        }
        offset += expected.size();
    }
    EXPECT_EQ(copy.peek(), std::char_traits<char>::eof()) << "the copy goes on past " << offset;
}

TEST_F(VorLogTargetRotation, ALogOf200MegabytesIsCopiedInBoundedMemory) {
    constexpr std::size_t kChunk = 1 << 20;  // 65536 lines of 16 bytes
    constexpr int kChunks = 200;
    Scene s;
    {
        const std::string chunk = logOfSize(kChunk);
        std::ofstream out(s.live, std::ios::binary);
        for (int i = 0; i < kChunks; ++i) out << chunk;
        ASSERT_TRUE(out.good());
    }
    const std::size_t settled = testsupport::residentBytes();
    ASSERT_TRUE(testsupport::resetPeakResident());
    ASSERT_TRUE(s.start());
    const std::size_t peak = testsupport::peakResidentBytes();
    ASSERT_GT(settled, 0u);
    std::printf("[ figure   ] rotation of a %d MiB log: settled %.1f MB, peak %.1f MB\n", kChunks, settled / 1e6,
                peak / 1e6);
    EXPECT_LT(peak, settled + 8 * 1000 * 1000);
    // Whole: every line, its CR LF turned into LF, and the live log emptied.
    EXPECT_EQ(fs::file_size(s.copy), std::uintmax_t{kChunk} * kChunks / 16 * 15);
    EXPECT_EQ(fs::file_size(s.live), 0u);
    std::ifstream copy(s.copy, std::ios::binary);
    copy.seekg(-15, std::ios::end);
    std::string last(15, '\0');
    copy.read(last.data(), 15);
    EXPECT_EQ(last, "line 000065535\n");
}

}  // namespace
