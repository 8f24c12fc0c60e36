/*
 * Checks how the log target picks its threshold from marker files in the temp folder, which names
 * it takes for its log, and where records go after a rename or a close. The first two tests walk
 * tables and build a new temp root and a new target for each row, so neither a marker nor a log
 * carries over. The root has to come before the target, because construction already looks for the
 * markers. The last test keeps one started target and changes it between writes.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "logging/vor_log_test_support.h"

namespace {

using namespace vorlogtest;
using testsupport::writeFile;

class VorLogTargetMarkers : public testsupport::HermeticTest {};

TEST_F(VorLogTargetMarkers, MarkerFilesBesideTheDefaultNameChooseTheThreshold) {
    struct Case {
        std::vector<const char*> markers;
        LogLevel expected;
    };
    const Case cases[] = {
        {{}, LogLevel::info},
        {{"VORClientDefault.trace"}, LogLevel::trace},
        {{"VORClientDefault.debug"}, LogLevel::debug},
        {{"ikt.trace"}, LogLevel::trace},
        {{"ikt.debug"}, LogLevel::debug},
        // The log's own name is set only after the level is chosen.
        {{"VORClient_default.trace"}, LogLevel::info},
        {{"VORClient_default.debug"}, LogLevel::info},
        // The first marker found decides.
        {{"VORClientDefault.debug", "ikt.trace"}, LogLevel::debug},
        {{"ikt.trace", "ikt.debug"}, LogLevel::trace},
    };
    for (const Case& c : cases) {
        testsupport::TestRoot root;
        for (const char* m : c.markers) writeFile(root.temp() / m, "");
        // The factory's order: construct (chooses once), choose again, set the name.
        LogTargetDefault target;
        // Construction alone must already give the expected level. It is compared again after the
        // second choice and the naming, to show that neither step changes it.
        EXPECT_EQ(target.Threshold(), c.expected);
        target.SelectLevelFromMarkerFiles();
        ASSERT_TRUE(target.SetLogFile(kLogName));
        // The target now has the very name that the VORClient_default markers go with, yet those
        // two rows still expect info: setting a name does not start another search.
        EXPECT_EQ(target.FileName(), kLogName);
        EXPECT_EQ(target.Threshold(), c.expected) << (c.markers.empty() ? "none" : c.markers[0]);
    }
}

TEST_F(VorLogTargetMarkers, SetLogFileTakesABareNameOnly) {
    struct Case {
        const wchar_t* name;
        bool accepted;
        const wchar_t* fileName;
    };
    // Null and empty text both count as accepted and leave the default name in place. A name with
    // a folder part is refused, which leaves the default name too but disables the target.
    const Case cases[] = {
        {L"VORClient_default.log", true, L"VORClient_default.log"},
        {nullptr, true, L"VORClientDefault.log"},
        {L"", true, L"VORClientDefault.log"},
        {L"logs/VORClient_default.log", false, L"VORClientDefault.log"},
    };
    for (const Case& c : cases) {
        testsupport::TestRoot root;
        LogTargetDefault target;
        EXPECT_EQ(target.SetLogFile(c.name), c.accepted);
        EXPECT_EQ(target.Enabled(), c.accepted);
        EXPECT_EQ(target.FileName(), c.fileName);
        // A disabled target never initialises, so it is never registered.
        EXPECT_EQ(target.Initialize(), c.accepted);
        EXPECT_EQ(target.Opened(), c.accepted);
        // The refused path must not leave its folder behind either.
        EXPECT_FALSE(fs::exists(root.temp() / "logs"));
    }
}

TEST_F(VorLogTargetMarkers, ANewNameAfterInitializeMovesTheRecords) {
    Scene s;
    ASSERT_TRUE(s.start());
    ASSERT_TRUE(s.target.SetLogFile(L"other.log"));
    writeNarrowf(s.target, LogLevel::info, 0, "%s", "moved");
    // The first log exists from the start, since file_size would throw for a missing file, and it
    // stays empty because the record went to the new name.
    EXPECT_EQ(fs::file_size(s.live), 0u);
    EXPECT_EQ(readVorLog(s.root.temp() / "other.log").lines.size(), 1u);
    s.target.Close();
    EXPECT_FALSE(s.target.Opened());
    // A write after Close neither reopens the file nor fails loudly; the count of one line below
    // shows that the record is simply gone.
    writeNarrowf(s.target, LogLevel::info, 0, "%s", "dropped");
    EXPECT_EQ(readVorLog(s.root.temp() / "other.log").lines.size(), 1u);
}

}  // namespace
