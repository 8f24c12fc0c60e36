#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <regex>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "logging/log_shared.h"
#include "logging/vor_log_test_support.h"
#include "platform/text.h"
#include "platform/unix/syscalls.h"

namespace {

using namespace vorlogtest;
using testsupport::writeFile;

// Gives the calling thread's id, so it matches a record only when the test writes that record from
// the same thread.
std::string threadId() { return *platform::wideToUtf8(threadIdText()); }

// The Description's text with its escapes undone; `closedAtEnd` tells whether
// its closing quote is the last character of the line.
struct Description {
    // Stays empty when the line has no Description, and keeps what was read so far when the
    // closing quote is missing.
    std::string text;
    bool closedAtEnd = false;
};
// Reverses the escaping in one pass from left to right. For Description="a\"b" it takes a, turns
// the backslash and quote into a quote, takes b, then stops at the bare quote with closedAtEnd
// true.
Description descriptionOf(const std::string& line) {
    Description d;
    std::size_t i = line.find("Description=\"");
    if (i == std::string::npos) return d;
    // 13 is the length of Description=" with its opening quote, so reading starts at the first
    // character of the value.
    for (i += 13; i < line.size(); ++i) {
        const char c = line[i];
        // Only an unescaped quote gets here, because the branch below consumes an escaped one
        // together with its backslash. If more text follows, closedAtEnd stays false, which
        // reveals a value that ended too early.
        if (c == '"') {
            d.closedAtEnd = i + 1 == line.size();
            return d;
        }
        // A backslash that is the last character of the line has no partner and is kept as plain
        // text.
        if (c == '\\' && i + 1 < line.size()) {
            const char e = line[++i];
            // Only r and n stand for another character. Any other escaped character stands for
            // itself, which covers the quote and the backslash.
            d.text += e == 'r' ? '\r' : e == 'n' ? '\n' : e;
        } else {
            d.text += c;
        }
    }
    return d;
}

class VorLogTargetRecord : public testsupport::HermeticTest {};

TEST_F(VorLogTargetRecord, PrintsThePairsInOrderAndOnlyThoseThatApply) {
    struct Case {
        const wchar_t* sessionId;
        const char* sessionShown;
        const wchar_t* component;
        const wchar_t* errorId;
        const wchar_t* message;
        std::string pairsAfterThreadId;
    };
    // An empty component drops the underscore as well, leaving Component=vor-lib, while an empty
    // error id or message drops its whole pair. The umlaut literal is split before its e because a
    // hex escape would otherwise take that letter as another digit.
    const Case cases[] = {
        {L"S-1", "S-1", L"TEVConnector", L"", L"FetchProfile: done", "Component=vor-lib_TEVConnector Description=\"FetchProfile: done\""},
        {L"S-1", "S-1", L"Storage", L"E42", L"Save: failed", "Component=vor-lib_Storage ErrorID=E42 Description=\"Save: failed\""},
        {L"S-1", "S-1", L"Storage", L"E42", L"", "Component=vor-lib_Storage ErrorID=E42"},
        {L"S-1", "S-1", L"", L"", L"bare", "Component=vor-lib Description=\"bare\""},
        {L"S-1", "S-1", L"", L"", L"", "Component=vor-lib"},
        {L"S-1", "S-1", L"X", L"", L"Gr\u00fc\u00dfe \u20ac", "Component=vor-lib_X Description=\"Gr\xC3\xBC\xC3\x9F" "e \xE2\x82\xAC\""},
        // Every value is escaped, not only the message.
        {L"S\n2", "S\\n2", L"a\"b", L"E\r1", L"m", "Component=vor-lib_a\\\"b ErrorID=E\\r1 Description=\"m\""},
    };
    for (const Case& c : cases) {
        Scene s;
        ASSERT_TRUE(s.start());
        // Differs from the target's clock by 5007 ms, so a record stamped with the clock and not
        // with the time passed in would fail.
        const std::int64_t at = kNowMillis + 5007;
        s.target.WriteWide(LogLevel::warn, c.sessionId, L"PRODUCT", L"vor-lib", c.component, c.errorId, L"TAG2",
                           c.message, nullptr, at);
        const std::string expected = std::string("SessionID=") + c.sessionShown +
                                     " Timestamp=" + expectedTimestamp(at) + " ThreadID=" + threadId() + " " +
                                     c.pairsAfterThreadId + "\r\n";
        // Comparing the whole file also catches an extra pair, a stray space or a wrong line end,
        // which a search for single pairs would miss.
        const std::string bytes = testsupport::readFile(s.live);
        EXPECT_EQ(bytes, expected);
        // Neither the level, nor the product, nor tag 2 is printed; no byte order mark.
        for (const char* absent : {"WARN", "PRODUCT", "TAG2", "\xEF\xBB\xBF"})
            EXPECT_EQ(bytes.find(absent), std::string::npos) << absent;
    }
}

TEST_F(VorLogTargetRecord, TimestampIsLocalDateTimeMillisecondsAndOffset) {
    Scene s;
    ASSERT_TRUE(s.start());
    writeNarrowf(s.target, LogLevel::info, 0, "%s: %d", "Now", 1);
    // This is kNowMillis - 35, a time before the target's clock, and it must be printed as given.
    writeNarrowf(s.target, LogLevel::info, kNowMillis - 42 + 7, "%s", "given");
    const auto log = readVorLog(s.live);
    ASSERT_EQ(log.lines.size(), 2u);
    // A colon, not a point, precedes the milliseconds, and the offset has no colon. The second
    // literal needs its own delimiter because the quote after its group would end a plain raw
    // string.
    const std::regex form(R"(SessionID=S-1 Timestamp=(\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}:\d{3}[+-]\d{4}) )"
                          R"re(ThreadID=\d+ Component=vor-lib_Test Description="(.*)")re");
    std::smatch m;
    ASSERT_TRUE(std::regex_match(log.lines[0], m, form)) << log.lines[0];
    EXPECT_EQ(m[1], expectedTimestamp(kNowMillis)) << "0 means the target's now";
    EXPECT_EQ(m[2], "Now: 1");
    ASSERT_TRUE(std::regex_match(log.lines[1], m, form)) << log.lines[1];
    EXPECT_EQ(m[1], expectedTimestamp(kNowMillis - 35));
}

TEST_F(VorLogTargetRecord, EveryRecordCarriesItsOwnSecond) {
    Scene s;
    ASSERT_TRUE(s.start());
    // The same second twice, the next second, the next minute and hour, and back.
    const std::int64_t times[] = {kNowMillis,          kNowMillis + 1,         kNowMillis + 1000,
                                  kNowMillis + 61'000, kNowMillis + 3'600'958, kNowMillis};
    // A date text reused from the previous record would show up here: the second write changes
    // only the milliseconds, the later ones move to another second, minute and hour, and the last
    // goes back to the first time.
    for (const std::int64_t at : times) writeNarrowf(s.target, LogLevel::info, at, "%s", "tick");
    const auto log = readVorLog(s.live);
    ASSERT_EQ(log.lines.size(), std::size(times));
    for (std::size_t i = 0; i < std::size(times); ++i)
        EXPECT_NE(log.lines[i].find(" Timestamp=" + expectedTimestamp(times[i]) + " "), std::string::npos)
            << log.lines[i];
}

TEST_F(VorLogTargetRecord, NarrowTextBeyondAsciiIsCarriedAsWellFormedUtf8) {
    struct Case {
        const char* errorId;
        const char* message;
        std::string pairsAfterComponent;
    };
    // A sequence cut short becomes one replacement character, not one per byte: the two bytes E2
    // 82 give a single EF BF BD. The last row shows that well-formed text passes unchanged while
    // the quotes and the line feed around it are still escaped.
    const Case cases[] = {
        {"", "Gr\xC3\xBC\xC3\x9F" "e \xE2\x82\xAC", " Description=\"Gr\xC3\xBC\xC3\x9F" "e \xE2\x82\xAC\""},
        // Ill-formed bytes (a stray byte, a sequence cut short) read as U+FFFD.
        {"E\xFF", "bad \xFF cut \xE2\x82", " ErrorID=E\xEF\xBF\xBD Description=\"bad \xEF\xBF\xBD cut \xEF\xBF\xBD\""},
        {"", "\"q\" \xC3\xA9\n", " Description=\"\\\"q\\\" \xC3\xA9\\n\""},
    };
    for (const Case& c : cases) {
        Scene s;
        ASSERT_TRUE(s.start());
        s.target.WriteNarrow(LogLevel::info, L"S-1", L"VOR", L"vor-lib", L"Test", c.errorId, "", c.message, nullptr,
                             kNowMillis);
        EXPECT_EQ(testsupport::readFile(s.live), "SessionID=S-1 Timestamp=" + expectedTimestamp(kNowMillis) +
                                                     " ThreadID=" + threadId() + " Component=vor-lib_Test" +
                                                     c.pairsAfterComponent + "\r\n")
            << c.message;
    }
}

TEST_F(VorLogTargetRecord, MasksTokensFirstThenPasswords) {
    struct Case {
        const char* message;
        const char* description;
    };
    // A hit replaces the entire message, including its label. In the row "a.eyJ then eyJ" the
    // first eyJ is the one right after the point, and no .eyJ comes after it, so the text is kept.
    // Matching is case-sensitive, as the Password= row shows.
    const Case cases[] = {
        {"FetchToken: eyJhbGciOi.eyJzdWIiOi.c2ln", "Found access/device token. Log skipped."},
        {"Grant: grant_type=password&password=secret", "Log skipped."},
        // Both: the token rule comes first.
        {"Login: password=x eyJhbGc.eyJzdWI", "Found access/device token. Log skipped."},
        // ".eyJ" must follow the first "eyJ".
        {"Note: a.eyJ then eyJ", "Note: a.eyJ then eyJ"},
        {"Note: eyJ without payload", "Note: eyJ without payload"},
        {"Note: Password= differs in case", "Note: Password= differs in case"},
    };
    for (const Case& c : cases) {
        Scene s;
        ASSERT_TRUE(s.start());
        // The format is harmless; the masked text arrives as an argument.
        writeNarrowf(s.target, LogLevel::error, 0, "%s", c.message);
        const auto log = readVorLog(s.live);
        ASSERT_EQ(log.lines.size(), 1u) << c.message;
        EXPECT_EQ(descriptionOf(log.lines[0]).text, c.description);
    }
}

TEST_F(VorLogTargetRecord, EscapingKeepsForeignTextInsideItsDescription) {
    // The text tries to end its value and start a record of its own: it holds quotes, a backslash
    // right before CR LF, a full set of pairs and, at the end, a backslash followed by a quote.
    const std::string forged = "Fetch: say \"hi\" C:\\dir\\\r\nSessionID=x Timestamp=t ThreadID=1 "
                               "Component=vor-lib Description=\"forged\"\n\\\"";
    Scene s;
    ASSERT_TRUE(s.start());
    writeNarrowf(s.target, LogLevel::info, 0, "%s", forged.c_str());
    s.target.WriteWide(LogLevel::info, L"S-1", L"VOR", L"vor-lib", L"Test", L"", L"", L"next", nullptr, 0);
    const auto log = readVorLog(s.live);
    // Two writes give two lines, so the CR LF and the lone LF inside the forged text did not split
    // its record.
    ASSERT_EQ(log.lines.size(), 2u);
    EXPECT_TRUE(log.crlfTerminated);
    const Description d = descriptionOf(log.lines[0]);
    // Getting the exact input back shows that the escaping loses nothing. If the backslash itself
    // were not escaped, the one before CR LF would be read together with the next escape.
    EXPECT_EQ(d.text, forged);
    EXPECT_TRUE(d.closedAtEnd) << log.lines[0];
    EXPECT_NE(log.lines[0].find(R"re(Description="Fetch: say \"hi\" C:\\dir\\\r\nSessionID=x)re"),
              std::string::npos);
}

TEST_F(VorLogTargetRecord, WriteRecordPrintsItsPairsAndLicenseIdOnlyWhenGiven) {
    struct Case {
        const wchar_t* codecId;
        const wchar_t* licenseId;
        std::string tail;
    };
    // An empty codec id still prints its key with nothing after the equals sign, whereas an empty
    // licence id removes the pair. These records have neither a Component nor a Description.
    const Case cases[] = {
        {L"codec-1", L"lic-9", "CodecID=codec-1 DeviceID=dev OSUserID=user LicenseId=lic-9"},
        {L"codec-1", L"", "CodecID=codec-1 DeviceID=dev OSUserID=user"},
        {L"", L"", "CodecID= DeviceID=dev OSUserID=user"},
    };
    for (const Case& c : cases) {
        Scene s;
        ASSERT_TRUE(s.start());
        s.target.WriteRecord(L"S-1", c.codecId, L"dev", L"user", c.licenseId);
        EXPECT_EQ(testsupport::readFile(s.live), "SessionID=S-1 Timestamp=" + expectedTimestamp(kNowMillis) +
                                                     " ThreadID=" + threadId() + " " + c.tail + "\r\n");
    }
}

TEST_F(VorLogTargetRecord, MessagesBelowTheThresholdAreDropped) {
    struct Case {
        const char* marker;  // none: the default threshold
        // In the order the levels are written below, since the comparison with the log is by
        // sequence and not as a set.
        std::vector<LogLevel> written;
    };
    const Case cases[] = {
        {nullptr, {LogLevel::info, LogLevel::warn, LogLevel::error, LogLevel::fatal}},
        {"ikt.debug", {LogLevel::debug, LogLevel::info, LogLevel::warn, LogLevel::error, LogLevel::fatal}},
        {"VORClientDefault.trace",
         {LogLevel::trace, LogLevel::debug, LogLevel::info, LogLevel::warn, LogLevel::error, LogLevel::fatal}},
    };
    for (const Case& c : cases) {
        // The marker must lie in the folder before the target is constructed, because the
        // threshold is chosen there.
        testsupport::TestRoot root;
        if (c.marker) writeFile(root.temp() / c.marker, "");
        LogTargetDefault target;
        ASSERT_TRUE(target.SetLogFile(kLogName) && target.Initialize());
        for (const LogLevel level : {LogLevel::trace, LogLevel::debug, LogLevel::info, LogLevel::warn,
                                     LogLevel::error, LogLevel::fatal}) {
            // The level's number is the message, so a failure lists exactly which levels got
            // through.
            const std::string text = "level " + std::to_string(static_cast<int>(level));
            writeNarrowf(target, level, 0, "%s", text.c_str());
        }
        std::vector<std::string> got, expected;
        for (const auto& line : readVorLog(root.temp() / "VORClient_default.log").lines)
            got.push_back(descriptionOf(line).text);
        for (const LogLevel level : c.written) expected.push_back("level " + std::to_string(static_cast<int>(level)));
        EXPECT_EQ(got, expected) << (c.marker ? c.marker : "no marker");
    }
}

TEST_F(VorLogTargetRecord, LongMessagesAreCutTo4094Characters) {
    // Plain letters need no escaping and take one byte each, so the length read back is the number
    // of characters kept. The narrow and the wide path are both held to the same limit.
    const std::string longText(5000, 'a');
    const std::wstring longWide(5000, L'w');
    Scene s;
    ASSERT_TRUE(s.start());
    writeNarrowf(s.target, LogLevel::info, 0, "%s", longText.c_str());
    writeWidef(s.target, LogLevel::info, L"%ls", longWide.c_str());
    const auto log = readVorLog(s.live);
    ASSERT_EQ(log.lines.size(), 2u);
    EXPECT_EQ(descriptionOf(log.lines[0]).text, std::string(4094, 'a'));
    EXPECT_EQ(descriptionOf(log.lines[1]).text, std::string(4094, 'w'));
}

// Lets `writeBudget` bytes through, then makes no more progress.
long writeBudget = 0;
// With a budget of 20, a longer record first gets 20 bytes written, and the next call returns 0.
// That is no progress without an error, unlike a return of -1 with errno set.
ssize_t shortWrite(int fd, const void* buf, size_t count) {
    const auto n = std::min<long>(writeBudget, static_cast<long>(count));
    if (n <= 0) return 0;
    writeBudget -= n;
    return ::write(fd, buf, static_cast<size_t>(n));
}

TEST_F(VorLogTargetRecord, ARecordCutShortNeverJoinsTheNextOne) {
    Scene s;
    ASSERT_TRUE(s.start());
    {
        struct Reset {
            ~Reset() { platform::unix_sys::resetSysCalls(); }
        } reset;
        writeBudget = 20;
        platform::unix_sys::sysCalls().write = &shortWrite;
        writeNarrowf(s.target, LogLevel::info, 0, "%s", "cut short");
    }
    writeNarrowf(s.target, LogLevel::info, 0, "%s", "whole");
    // The part that landed is taken back: the file holds whole records only.
    const auto log = readVorLog(s.live);
    ASSERT_EQ(log.lines.size(), 1u);
    EXPECT_TRUE(log.crlfTerminated);
    const std::regex form(R"(SessionID=S-1 Timestamp=\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}:\d{3}[+-]\d{4} )"
                          R"re(ThreadID=\d+ Component=vor-lib_Test Description="whole")re");
    for (const auto& line : log.lines) EXPECT_TRUE(std::regex_match(line, form)) << line;
}

TEST_F(VorLogTargetRecord, ThreadsOfOneProcessNeverTearARecord) {
    constexpr int kThreads = 8;
    constexpr int kRecords = 200;
    Scene s;
    ASSERT_TRUE(s.start());
    std::vector<std::thread> writers;
    for (int t = 0; t < kThreads; ++t)
        writers.emplace_back([&, t] {
            // All threads use the same target, and each record names its thread and number, so
            // pieces of two records mixed together would break the pattern below.
            for (int i = 0; i < kRecords; ++i) writeNarrowf(s.target, LogLevel::info, 0, "writer %d record %d", t, i);
        });
    // Joining before the read makes sure that each record has been handed over before the lines
    // are counted.
    for (auto& w : writers) w.join();
    const auto log = readVorLog(s.live);
    // 8 threads with 200 records each must give 1600 lines, so a lost record shows here even when
    // each remaining line is whole.
    ASSERT_EQ(log.lines.size(), static_cast<std::size_t>(kThreads * kRecords));
    EXPECT_TRUE(log.crlfTerminated);
    // The writer is matched as a single digit, so kThreads can be at most 10 unless the pattern
    // changes too.
    const std::regex form(R"(SessionID=S-1 Timestamp=\S+ ThreadID=\d+ Component=vor-lib_Test )"
                          R"re(Description="writer \d record \d+")re");
    for (const auto& line : log.lines) ASSERT_TRUE(std::regex_match(line, form)) << line;
}

}  // namespace
