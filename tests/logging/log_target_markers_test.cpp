/*
 * Checks how marker files in the temp folder set a log target's threshold. The marker names follow
 * the target's current file name, with "ikt" markers as a second choice, so setLogFile has to come
 * before selectLevelFromMarkerFiles for the log's own markers to count. Construction already looks
 * for the markers of the default name.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "logging/log_target_default.h"
#include "support/test_root.h"

namespace {

class LogTargetMarkers : public testsupport::HermeticTest {};

TEST_F(LogTargetMarkers, MarkerFilesInTheTempFolderChooseTheThreshold) {
    struct Case {
        std::vector<const char*> markers;
        LogLevel defaultLevel;
        LogLevel expected;
    };
    const Case cases[] = {
        {{}, LogLevel::info, LogLevel::info},
        {{"Zolan.trace"}, LogLevel::info, LogLevel::trace},
        {{"Zolan.debug"}, LogLevel::info, LogLevel::debug},
        {{"ikt.debug"}, LogLevel::info, LogLevel::debug},
        {{"ikt.trace"}, LogLevel::info, LogLevel::trace},
        {{"Zolan.trace", "ikt.debug"}, LogLevel::info, LogLevel::trace},
        // The file's own debug marker ends the search before "ikt.trace".
        {{"Zolan.debug", "ikt.trace"}, LogLevel::info, LogLevel::debug},
        // A debug marker never raises a default below it.
        {{"Zolan.debug"}, LogLevel::trace, LogLevel::trace},
        {{"ikt.debug"}, LogLevel::trace, LogLevel::trace},
        // Markers of the default file name count only before setLogFile.
        {{"EMRA.trace"}, LogLevel::info, LogLevel::info},
    };
    for (const auto& c : cases) {
        // A new root for each case keeps the markers of one row from deciding the next.
        testsupport::TestRoot root;
        for (const char* m : c.markers) testsupport::writeFile(root.temp() / m, "");
        emra::LogTargetDefault target;
        ASSERT_TRUE(target.setLogFile());
        target.selectLevelFromMarkerFiles(c.defaultLevel);
        EXPECT_EQ(target.threshold(), c.expected) << (c.markers.empty() ? "none" : c.markers[0]);
    }
}

TEST_F(LogTargetMarkers, BeforeSetLogFileTheDefaultNamesMarkersApply) {
    // The marker has to exist before the target is constructed, since the threshold is checked
    // below without a further call. Choosing the level again under the new file name then drops it
    // from TRACE to INFO.
    testsupport::writeFile(root_.temp() / "EMRA.trace", "");
    emra::LogTargetDefault target;
    EXPECT_EQ(target.fileName(), L"EMRA.log");
    EXPECT_EQ(target.threshold(), LogLevel::trace);
    ASSERT_TRUE(target.setLogFile());
    EXPECT_EQ(target.fileName(), L"Zolan.log");
    target.selectLevelFromMarkerFiles(LogLevel::info);
    EXPECT_EQ(target.threshold(), LogLevel::info);
}

TEST_F(LogTargetMarkers, SetLogFileRefusesAPathAndDisablesTheTarget) {
    emra::LogTargetDefault target;
    // Only a bare file name is accepted. After the refusal the target stays disabled, and
    // initialize fails too rather than falling back to the default file.
    EXPECT_FALSE(target.setLogFile(L"sub/Zolan.log"));
    EXPECT_FALSE(target.enabled());
    EXPECT_FALSE(target.initialize());
}

}  // namespace
