#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <iostream>
#include <string>

#include "net/tev_lib_helper.h"
#include "storage/voru_test_support.h"
#include "support/scoped_env.h"

namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;

class HelperLibraryTest : public vorutest::VoruFixture {
protected:
    static fs::path install(const fs::path& folder, const fs::path& library = TEVHELPER_STAND_IN_PATH) {
        return vorutest::installHelperLibrary(folder, library);
    }
    std::vector<std::string> newInfo() const { return legacyLog_.newMessages("INFO"); }
    TEVLibHelper helper_;
};

// The identifier is what the caller's string must hold afterwards. It starts as "unchanged", so
// the failing cases show that the string is left alone.
struct LibraryCase {
    const char* mode;
    std::int32_t result;
    std::string deviceId;
    std::string message;
};

TEST_F(HelperLibraryTest, TheIdentifierComesFromTheExport) {
    install(vorutest::wqnFolder());
    const std::string failed = "utilGetVoruLibLocation :Error in retrieving DeviceID from voru-lib";
    const LibraryCase cases[] = {
        {"", 0, "machine-1234", "utilGetVoruLibLocation : MachineID successfully retrieved"},
        // The library points the variable at a buffer of its own: the text is
        // read from there, and only the caller's buffer is freed.
        {"repoint", 0, "static-5678", "utilGetVoruLibLocation : MachineID successfully retrieved"},
        {"fail", 72, "unchanged", failed},
        {"empty", 72, "unchanged", failed},
        {"null", 72, "unchanged", failed},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mode);
        testsupport::ScopedEnv env;
        env.set("TEVHELPER_STAND_IN_MODE", c.mode);
        // A new cursor for each case makes the last message belong to this call and not to an
        // earlier one.
        testsupport::LogCursor log(processTemp_ / "Zolan.log");
        std::string deviceId = "unchanged";
        EXPECT_EQ(helper_.utilGetVoruLibLocation(deviceId), c.result);
        EXPECT_EQ(deviceId, c.deviceId);
        ASSERT_FALSE(log.newMessages("INFO").empty());
        EXPECT_EQ(log.newMessages("INFO").back(), c.message);
    }
}

TEST_F(HelperLibraryTest, AFolderNamedLikeTheLibraryIsSkipped) {
    // A folder sits at the library's path in the first place, so the search has to go on to the
    // second.
    fs::create_directories(vorutest::wqnFolder() / "x64" / "tevhelper.dll");
    const fs::path library = install(vorutest::r3Folder());
    std::wstring found;
    ASSERT_TRUE(helper_.getVoruLocation(found, TEVLibHelper::kVoruLibrary));
    EXPECT_EQ(found, *platform::utf8ToWide(library.string()));
    std::string deviceId;
    EXPECT_EQ(helper_.utilGetVoruLibLocation(deviceId), 0);
    EXPECT_EQ(deviceId, "machine-1234");
}

// Goes through the stages in order: no file, a file that does not load, and a library without the
// export. The result is 72 each time and the message names the stage.
TEST_F(HelperLibraryTest, AMissingLibraryOrExportGivesNoIdentifier) {
    std::string deviceId;
    EXPECT_EQ(helper_.utilGetVoruLibLocation(deviceId), 72);
    EXPECT_EQ(newInfo().back(),
              "utilGetVoruLibLocation :tevhelper dll/dylib is either missing or corrupted. Reinstalling the Dravelle "
              "might solve the problem");

    // The helper program is put under the library's name, so the search succeeds and the loading
    // fails.
    const fs::path notALibrary = install(vorutest::wqnFolder(), VORU_HELPER_STAND_IN_PATH);
    testsupport::LogCursor notLoaded(processTemp_ / "Zolan.log");
    EXPECT_EQ(helper_.utilGetVoruLibLocation(deviceId), 72);
    EXPECT_EQ(notLoaded.newMessages("INFO").back(), "utilGetVoruLibLocation : Error while loading voru-lib");

    // This goes to the same folder as before and takes the place of the file that would not load.
    install(vorutest::wqnFolder(), TEVHELPER_STAND_IN_WITHOUT_EXPORT_PATH);
    testsupport::LogCursor noExport(processTemp_ / "Zolan.log");
    EXPECT_EQ(helper_.utilGetVoruLibLocation(deviceId), 72);
    EXPECT_EQ(noExport.newMessages("INFO").back(),
              "utilGetVoruLibLocation  : Error while loading function from voru-lib");
    EXPECT_EQ(deviceId, "");
}

TEST_F(HelperLibraryTest, OnlyALibraryNobodyElseCouldReplaceIsLoaded) {
    for (const auto& e : vorutest::kExposures) {
        SCOPED_TRACE(e.name);
        if (e.needsSharedGroup && !testsupport::sharedGroup()) {
            std::cerr << e.name << ": not tried, " << testsupport::kNoSharedGroup << "\n";
            continue;
        }
        testsupport::TestRoot root;
        testsupport::LogCursor log(processTemp_ / "Zolan.log");
        const fs::path library = install(vorutest::wqnFolder());
        vorutest::installAsAdministratorWould(library, root.path());
        e.expose(library);
        std::string deviceId = "unchanged";
        EXPECT_EQ(helper_.utilGetVoruLibLocation(deviceId), 72);
        EXPECT_EQ(deviceId, "unchanged");
        ASSERT_FALSE(log.newMessages("WARN").empty());
        EXPECT_THAT(log.newMessages("WARN").front(),
                    ::testing::StartsWith("File '" + library.string() + "' not used: "));
        EXPECT_EQ(log.newMessages("INFO").back(),
                  "utilGetVoruLibLocation :tevhelper dll/dylib is either missing or corrupted. Reinstalling the "
                  "Dravelle might solve the problem");
    }
    // The same library, 0755 in 0755 folders, is loaded.
    testsupport::LogCursor log(processTemp_ / "Zolan.log");
    const fs::path library = install(vorutest::wqnFolder());
    vorutest::installAsAdministratorWould(library, root_.path());
    std::string deviceId;
    EXPECT_EQ(helper_.utilGetVoruLibLocation(deviceId), 0);
    EXPECT_EQ(deviceId, "machine-1234");
    EXPECT_TRUE(log.newMessages("WARN").empty());
}

}  // namespace
