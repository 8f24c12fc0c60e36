// Files planted in a temp folder that others can write: the logs, their dated
// copies and the marker files never lead the library to a file outside it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "logging/log_target_default.h"
#include "logging/log_target_registry.h"
#include "logging/vor_log_test_support.h"
#include "support/log_file_reader.h"

namespace {

namespace fs = std::filesystem;
using testsupport::readFile;
using testsupport::writeFile;
using vorlogtest::kNowMillis;

// A legacy log's mark, so the start-up check takes the file as a log of ours.
const std::string kPrecious = "\xFF\xFEprecious data";

// Every name the library writes or reads in the temp folder, each a link to a
// file of its own outside the folder.
class PlantedLinks : public testsupport::HermeticTest {
protected:
    void plant(const std::string& name) {
        const fs::path victim = root_.path() / "victims" / name;
        writeFile(victim, kPrecious);
        fs::create_symlink(victim, root_.temp() / name);
    }
    void plantAll(bool logsToo) {
        std::vector<std::string> names = {vorlogtest::datedName(kNowMillis), logtest::datedName(kNowMillis / 1000),
                                          "VORClient_default.trace", "Zolan.trace", "ikt.debug", "VOR_ENVIRONMENT"};
        if (logsToo) names.insert(names.end(), {"VORClient_default.log", "Zolan.log"});
        for (const auto& name : names) plant(name);
    }
    // Both targets start (with their size check) and write a line.
    void runBothLogs() {
        kesta::vor::internal::LogTargetDefault vor;
        vor.SetClock([] { return kNowMillis; });
        if (vor.SetLogFile(vorlogtest::kLogName) && vor.Initialize())
            vorlogtest::writeNarrowf(vor, LogLevel::info, 0, "%s", "a record");
        emra::LogTargetRegistry registry;
        emra::LogTargetDefault legacy;
        legacy.setClock([] { return kNowMillis; });
        if (legacy.setLogFile() && registry.addTarget(&legacy))
            legacy.writeWide(LogLevel::info, L"1", L"IKT", L"TEVLib", L"C", L"", L"", L"a line", nullptr, 0);
        registry.removeTarget(&legacy);
    }
    void expectVictimsUnchanged() {
        for (const auto& entry : fs::directory_iterator(root_.path() / "victims")) {
            SCOPED_TRACE(entry.path().filename().string());
            EXPECT_EQ(readFile(entry.path()), kPrecious);
        }
    }
};

TEST_F(PlantedLinks, LinksNamedLikeTheLogsAreNeverWrittenThrough) {
    plantAll(true);
    runBothLogs();
    expectVictimsUnchanged();
}

TEST_F(PlantedLinks, RotationNeverCopiesIntoALinkNamedLikeTheDatedCopy) {
    plantAll(false);
    const std::string vorLog(kesta::vor::internal::kVorLogRotationSize, 'v');
    const std::string legacyLog = "\xFF\xFE" + std::string(emra::kRotationSize, 'l');
    writeFile(root_.temp() / "VORClient_default.log", vorLog);
    writeFile(root_.temp() / "Zolan.log", legacyLog);
    runBothLogs();
    expectVictimsUnchanged();
    // With no copy made, nothing of the live logs is thrown away.
    EXPECT_EQ(readFile(root_.temp() / "VORClient_default.log").compare(0, vorLog.size(), vorLog), 0);
    EXPECT_EQ(readFile(root_.temp() / "Zolan.log").compare(0, legacyLog.size(), legacyLog), 0);
}

}  // namespace
