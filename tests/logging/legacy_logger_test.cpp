/*
 * Logs through the Logger facade, or straight into a file target, and compares the UTF-16 file in
 * the temp folder with the expected fields. Each initialize puts two start lines ahead of the
 * messages, which is why many checks begin at index 2. Marker files are read during initialize, so
 * a test creates or removes them before that call. The level tests also hang a second target into
 * the process-wide registry, which shows what the facade passes on before the main file's
 * threshold applies.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <regex>
#include <string>

#include "logging/legacy_logger.h"
#include "logging/log_target_default.h"
#include "logging/log_target_registry.h"
#include "support/log_file_reader.h"
#include "platform/clock.h"
#include "platform/process.h"
#include "platform/text.h"
#include "support/test_root.h"

namespace {

namespace fs = std::filesystem;
using logtest::fieldsOf;
using logtest::messagesOf;
using logtest::readLog;

class LegacyLogger : public testsupport::HermeticTest {
protected:
    fs::path logPath() const { return root_.temp() / "Zolan.log"; }
    std::vector<std::wstring> messages() const { return messagesOf(readLog(logPath())); }
    // Gives an empty vector for a log without lines, so callers check for ten fields before they
    // index into the result.
    std::vector<std::wstring> lastFields() const {
        auto log = readLog(logPath());
        return log.lines.empty() ? std::vector<std::wstring>() : fieldsOf(log.lines.back());
    }
};

// Both start lines are compared as whole strings, including the two blanks before "to" in the
// second one.
const std::wstring kBuildLine = L"Build Version - 10.0.0.71";
const std::wstring kVerbosityLine = L"Logging Level verbosity Set  to 4";

TEST_F(LegacyLogger, WritesTheTenFieldLineInUtf16WithByteOrderMark) {
    Logger logger;
    logger.initialize();
    logger.logInfo("XMLParser", "loaded %d nodes from %s", 3, "profile");

    const auto log = readLog(logPath());
    EXPECT_TRUE(log.bom);
    EXPECT_TRUE(log.crlfTerminated);
    // The length is passed because the literal contains zero bytes; without it the string would
    // end after "\r". In UTF-16 little endian the line end takes four bytes.
    EXPECT_EQ(log.bytes.substr(log.bytes.size() - 4), std::string("\r\0\n\0", 4));
    // Two start lines and the message, which is therefore at index 2.
    ASSERT_EQ(log.lines.size(), 3u);

    const auto fields = fieldsOf(log.lines[2]);
    ASSERT_EQ(fields.size(), 10u);
    const std::string stamp = *platform::wideToUtf8(fields[0]);
    EXPECT_TRUE(std::regex_match(stamp, std::regex(R"(\d\d/\d\d/\d\d \d\d:\d\d:\d\d:\d\d\d)"))) << stamp;
    EXPECT_EQ(fields[1], L"[INFO]");
    EXPECT_EQ(fields[2], std::to_wstring(platform::currentProcessId()));
    EXPECT_EQ(fields[3], L"IKT");
    EXPECT_EQ(fields[4], L"TEVLib");
    EXPECT_EQ(fields[5], L"XMLParser");
    EXPECT_EQ(fields[6], L"");
    EXPECT_EQ(fields[7], L"");
    EXPECT_EQ(fields[8], std::to_wstring(platform::currentThreadId()));
    EXPECT_EQ(fields[9], L"loaded 3 nodes from profile");
}

// Writes straight to a target with explicit times, so the expected stamps do not depend on when
// the test runs. Going back to the first second at the end shows that a stamp remembered from an
// earlier line is not reused for a different second in either direction.
TEST_F(LegacyLogger, EveryLineCarriesItsOwnSecond) {
    emra::LogTargetRegistry registry;
    emra::LogTargetDefault target;
    constexpr std::int64_t kNowMillis = 1765000000042;
    target.setClock([] { return kNowMillis; });
    ASSERT_TRUE(target.setLogFile());
    ASSERT_TRUE(registry.addTarget(&target));
    // The same second twice, the next second, the next minute and hour, and back.
    const std::int64_t times[] = {kNowMillis,          kNowMillis + 1,         kNowMillis + 1000,
                                  kNowMillis + 61'000, kNowMillis + 3'600'958, kNowMillis};
    for (const std::int64_t at : times)
        target.writeNarrow(LogLevel::info, L"1", L"IKT", L"TEVLib", L"C", "", "", "tick", nullptr, at);

    const auto log = readLog(logPath());
    ASSERT_EQ(log.lines.size(), std::size(times));
    for (std::size_t i = 0; i < std::size(times); ++i) {
        // The time is split into whole seconds and a rest. The fifth time, 1765000000042 + 3600958
        // = 1765003601000, gives second 1765003601 and rest 000, so both parts change there.
        const auto t = platform::localTimeOf(times[i] / 1000);
        char stamp[64];
        std::snprintf(stamp, sizeof stamp, "%02d/%02d/%02d %02d:%02d:%02d:%03d", t.month, t.day, t.year % 100, t.hour,
                      t.minute, t.second, static_cast<int>(times[i] % 1000));
        EXPECT_EQ(*platform::wideToUtf8(fieldsOf(log.lines[i])[0]), stamp) << i;
    }
    // The target is declared after the registry and so destroyed before it. Removing it first
    // leaves the registry no pointer to a dead object.
    registry.removeTarget(&target);
}

// A repeated initialize is not ignored: it appends the same pair again, so even indexes hold the
// build line and odd ones the verbosity line.
TEST_F(LegacyLogger, EveryInitializeWritesBothStartLinesAtInfoForTevLib) {
    Logger logger;
    logger.initialize();
    logger.initialize();

    const auto log = readLog(logPath());
    ASSERT_EQ(log.lines.size(), 4u);
    for (std::size_t i = 0; i < 4; ++i) {
        const auto fields = fieldsOf(log.lines[i]);
        ASSERT_EQ(fields.size(), 10u);
        EXPECT_EQ(fields[1], L"[INFO]");
        EXPECT_EQ(fields[4], L"TEVLib");
        EXPECT_EQ(fields[5], L"TEVLib");
        EXPECT_EQ(fields[9], i % 2 == 0 ? kBuildLine : kVerbosityLine);
    }
}

// Masking replaces the whole message and also sets the level: ERROR and FATAL come down to WARN,
// and INFO goes up to it. The second table narrows down which text counts as a token.
TEST_F(LegacyLogger, MasksTokenShapedMessagesAtWarn) {
    struct Case {
        // Lambdas without captures convert to plain function pointers, so a table row can choose
        // the logging method to call.
        void (*log)(Logger&, const char*);
        std::wstring level;
        std::wstring message;
    };
    const std::wstring masked = L"Found access/device token. Log skipped.";
    const Case cases[] = {
        {[](Logger& l, const char* m) { l.logError("C", "%s", m); }, L"[WARN]", masked},
        {[](Logger& l, const char* m) { l.logInfo("C", "%s", m); }, L"[WARN]", masked},
        {[](Logger& l, const char* m) { l.logFatal("C", "%s", m); }, L"[WARN]", masked},
    };
    const char* tokenText = "token eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiIxIn0.c2ln";
    for (const auto& c : cases) {
        Logger logger;
        logger.initialize();
        c.log(logger, tokenText);
        const auto fields = lastFields();
        ASSERT_EQ(fields.size(), 10u);
        EXPECT_EQ(fields[1], c.level);
        EXPECT_EQ(fields[9], c.message);
    }

    struct Plain {
        const wchar_t* text;
    };
    // A match needs "eyJ" and, somewhere after it, ".eyJ". The first text has no ".eyJ", the
    // second has it only ahead of the later "eyJ", and the third matches although no third part
    // follows.
    for (const Plain p : {Plain{L"eyJ without a payload part"}, Plain{L"x.eyJ comes before the eyJ"},
                          Plain{L"eyJhbGci.eyJ"}}) {
        Logger logger;
        logger.initialize();
        logger.logError(L"C", L"%ls", p.text);
        const auto fields = lastFields();
        ASSERT_EQ(fields.size(), 10u);
        const bool expectMasked = std::wstring(p.text) == L"eyJhbGci.eyJ";
        EXPECT_EQ(fields[1], expectMasked ? L"[WARN]" : L"[ERROR]") << p.text;
        EXPECT_EQ(fields[9], expectMasked ? masked : std::wstring(p.text));
    }
}

// Sends 2000 characters through the narrow and the wide path and expects the first 1022 of each.
// The other two messages carry percent signs inside an argument.
TEST_F(LegacyLogger, CutsMessagesAt1022CharactersAndNeverFormatsTwice) {
    Logger logger;
    logger.initialize();
    const std::string longNarrow(2000, 'n');
    const std::wstring longWide(2000, L'w');
    logger.logInfo("C", "%s", longNarrow.c_str());
    logger.logWarn(L"C", L"%ls", longWide.c_str());
    // The format is "%s" and the text is its argument. If the finished message were used as a
    // format again, its "%s" and "%d" would read arguments that were never passed.
    logger.logInfo("C", "%s", "a %s b %d");
    logger.logError(L"C", L"%ls", L"100% %s done");

    const auto m = messages();
    ASSERT_EQ(m.size(), 6u);
    EXPECT_EQ(m[2], std::wstring(1022, L'n'));
    EXPECT_EQ(m[3], std::wstring(1022, L'w'));
    EXPECT_EQ(m[4], L"a %s b %d");
    EXPECT_EQ(m[5], L"100% %s done");
}

TEST_F(LegacyLogger, CarriesNonAsciiTextIntoUtf16) {
    Logger logger;
    logger.initialize();
    // The literal is split before "e" because a hex escape takes in every hex digit that follows,
    // and "\x9Fe" would be one escape. The last argument is U+1F511, which needs four bytes in
    // UTF-8 and a surrogate pair in the UTF-16 file.
    logger.logInfo("Komponente\xC3\xA4", "gr\xC3\xBC\xC3\x9F" "e %s", "\xF0\x9F\x94\x91");
    logger.logInfo("\xFF bad component", "still written");
    const auto log = readLog(logPath());
    ASSERT_EQ(log.lines.size(), 4u);
    auto fields = fieldsOf(log.lines[2]);
    EXPECT_EQ(fields[5], L"Komponente\u00E4");
    EXPECT_EQ(fields[9], L"gr\u00FC\u00DFe \U0001F511");
    fields = fieldsOf(log.lines[3]);
    // The invalid byte becomes one replacement character, and the rest of the component and the
    // message are kept. Bad input does not cost the line.
    EXPECT_EQ(fields[5], L"\uFFFD bad component");
    EXPECT_EQ(fields[9], L"still written");
}

// A second target under the facade's logger name sees which level switches are
// on, independently of the file target's own threshold.
class ProbeTarget {
public:
    // The file and the threshold are set before the target is registered, so the first line it
    // receives already meets both. With trace as the default, a debug marker cannot raise the
    // threshold. The check is an EXPECT because a constructor cannot use the fatal ASSERT form.
    ProbeTarget() {
        target_.setLogFile(L"Probe.log");
        target_.selectLevelFromMarkerFiles(LogLevel::trace);
        EXPECT_TRUE(emra::LogTargetRegistry::instance().addTarget(&target_));
    }
    // The registry instance outlives this object, so the target has to be taken out before its
    // memory goes.
    ~ProbeTarget() { emra::LogTargetRegistry::instance().removeTarget(&target_); }
    std::vector<std::wstring> levels() const {
        std::vector<std::wstring> out;
        for (const auto& line : readLog(target_.fullPath()).lines) out.push_back(fieldsOf(line)[1]);
        return out;
    }

private:
    emra::LogTargetDefault target_;
};

// One message per level in rising order, so the levels read back show by their sequence which ones
// were let through.
void logEveryLevel(Logger& logger) {
    logger.logTrace("C", "t");
    logger.logDebug(L"C", L"d");
    logger.logInfo("C", "i");
    logger.logWarn("C", "w");
    logger.logError("C", "e");
    logger.logFatal("C", "f");
}

// Takes the level field of the lines from index `from` on. The log keeps growing through a test,
// and the index skips what earlier rounds wrote; an index past the end gives an empty result.
std::vector<std::wstring> levelsOf(const logtest::LogFile& log, std::size_t from) {
    std::vector<std::wstring> out;
    for (std::size_t i = from; i < log.lines.size(); ++i) out.push_back(fieldsOf(log.lines[i])[1]);
    return out;
}

// Runs three rounds on one logger: no marker, trace marker, marker removed. The main log and the
// probe are compared after the first and the last round, because they differ once the marker is
// gone.
TEST_F(LegacyLogger, LevelSwitchesFollowTheMarkersAndNeverTurnOff) {
    using V = std::vector<std::wstring>;
    const V all = {L"[TRACE]", L"[DEBUG]", L"[INFO]", L"[WARN]", L"[ERROR]", L"[FATAL]"};
    const V fromInfo = {L"[INFO]", L"[WARN]", L"[ERROR]", L"[FATAL]"};
    const V startLines = {L"[INFO]", L"[INFO]"};
    auto concat = [](std::initializer_list<V> parts) {
        V out;
        for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
        return out;
    };

    Logger logger;
    ProbeTarget probe;

    // Before the first initialize nothing is written at any level.
    logEveryLevel(logger);
    // The file already exists with its mark at this point, although no line has been written.
    EXPECT_TRUE(readLog(logPath()).bom);
    EXPECT_TRUE(readLog(logPath()).lines.empty());
    EXPECT_TRUE(probe.levels().empty());

    logger.initialize();
    logEveryLevel(logger);
    EXPECT_EQ(levelsOf(readLog(logPath()), 0), concat({startLines, fromInfo}));
    EXPECT_EQ(probe.levels(), concat({startLines, fromInfo}));

    testsupport::writeFile(root_.temp() / "Zolan.trace", "");
    logger.initialize();
    logEveryLevel(logger);
    // The first round left 2 start lines and 4 messages, so this one starts at index 6. It adds 2
    // + 6 lines, which puts the start of the last round at 14.
    EXPECT_EQ(levelsOf(readLog(logPath()), 6), concat({startLines, all}));

    // Without the marker the file target drops TRACE and DEBUG again, but the
    // switches stay on: the probe still receives them.
    fs::remove(root_.temp() / "Zolan.trace");
    logger.initialize();
    logEveryLevel(logger);
    EXPECT_EQ(levelsOf(readLog(logPath()), 14), concat({startLines, fromInfo}));
    EXPECT_EQ(probe.levels(), concat({startLines, fromInfo, startLines, all, startLines, all}));
}

TEST_F(LegacyLogger, DebugMarkerSwitchesOnDebugButNotTrace) {
    testsupport::writeFile(root_.temp() / "Zolan.debug", "");
    Logger logger;
    logger.initialize();
    logEveryLevel(logger);
    // Starts behind the two start lines. Five of the six messages remain; TRACE is the one held
    // back.
    EXPECT_EQ(levelsOf(readLog(logPath()), 2),
              (std::vector<std::wstring>{L"[DEBUG]", L"[INFO]", L"[WARN]", L"[ERROR]", L"[FATAL]"}));
}

}  // namespace
