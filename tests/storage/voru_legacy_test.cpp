#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <iostream>
#include <regex>
#include <string>

#include "net/tev_lib_helper.h"
#include "storage/voru_test_support.h"
#include "support/scoped_env.h"

namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;
using vorutest::installHelper;
using vorutest::waitForRecord;

class LegacyVoruTest : public vorutest::VoruFixture {
protected:
    std::vector<std::string> newErrors() const { return legacyLog_.newMessages("ERROR"); }
    TEVLibHelper helper_;
};

// The four inputs are passed on in the order of the fields, and the expected text is the complete
// document as wide characters.
struct LegacyDocumentCase {
    const char* name;
    std::wstring mode, token, id, profile;
    std::wstring expected;
};

TEST_F(LegacyVoruTest, DocumentsCarryTheProfileOnlyWithADeviceToken) {
    const LegacyDocumentCase cases[] = {
        {"update", L"updateidentity", L"dt-1", L"id-1", L"<p n=\"Zo\u00eb\"/>",
         L"<VORUInfo><source>legacy</source><mode>updateidentity</mode><newTEV>yes</newTEV>"
         L"<profileinfo><devicetoken>dt-1</devicetoken><deviceid>id-1</deviceid>"
         L"<userprofile>&lt;p n=\"Zo\u00eb\"/&gt;</userprofile></profileinfo></VORUInfo>\n"},
        {"update with empty parts", L"updateidentity", L"dt-1", L"", L"",
         L"<VORUInfo><source>legacy</source><mode>updateidentity</mode><newTEV>yes</newTEV>"
         L"<profileinfo><devicetoken>dt-1</devicetoken><deviceid/><userprofile/></profileinfo></VORUInfo>\n"},
        {"server text with controls", L"updateidentity", L"dt-\u0001" L"1", L"id-1", L"A\u0002nn\uffff",
         L"<VORUInfo><source>legacy</source><mode>updateidentity</mode><newTEV>yes</newTEV>"
         L"<profileinfo><devicetoken>dt-1</devicetoken><deviceid>id-1</deviceid>"
         L"<userprofile>Ann</userprofile></profileinfo></VORUInfo>\n"},
        {"signout", L"signout", L"", L"id-1", L"ignored",
         L"<VORUInfo><source>legacy</source><mode>signout</mode><newTEV>yes</newTEV></VORUInfo>\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::wstring document;
        ASSERT_TRUE(helper_.createInputXmlForVORU(c.mode, c.token, c.id, c.profile, document));
        EXPECT_EQ(document, c.expected);
    }
}

TEST_F(LegacyVoruTest, TheHelperStartsInItsFolderWithTheDocument) {
    const fs::path helper = installHelper(vorutest::wqnFolder());
    ASSERT_TRUE(helper_.invokeVORU(L"updateidentity", L"DT-SECRET-3", L"DEVICE-ID-3", L"Zo\u00eb"));
    // The call returns once the helper has been started, so the record has to be waited for.
    auto record = waitForRecord(helper);
    ASSERT_TRUE(record);
    const auto documents = vorutest::filesIn(root_.temp());
    // A single file means that the document was left for the helper and that nothing else was
    // written beside it.
    ASSERT_EQ(documents.size(), 1u);
    const fs::path document = documents[0];
    EXPECT_THAT(record->args, ElementsAre(helper.string(), "--updateidentity", "--filepath=" + document.string()));
    // The helper runs in its own folder here, whereas VoruCommands leaves it in the caller's.
    EXPECT_EQ(record->cwd, helper.parent_path().string());
    EXPECT_EQ(record->document,
              "<VORUInfo><source>legacy</source><mode>updateidentity</mode><newTEV>yes</newTEV>"
              "<profileinfo><devicetoken>DT-SECRET-3</devicetoken><deviceid>DEVICE-ID-3</deviceid>"
              "<userprofile>Zo\xC3\xAB</userprofile></profileinfo></VORUInfo>\n");
    // The record holds what the helper read and the file what is on disk; they must agree byte for
    // byte.
    EXPECT_EQ(testsupport::readFile(document), record->document);
    // A version 4 UUID again, but in braces and with upper-case letters, so this form differs from
    // the one VoruCommands uses. The sweep of abandoned documents has to recognise both.
    const std::regex braced("\\{[0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[89AB][0-9A-F]{3}-[0-9A-F]{12}\\}");
    EXPECT_TRUE(std::regex_match(document.filename().string(), braced));
    EXPECT_EQ(vorutest::permissionsOf(document), fs::perms::owner_read | fs::perms::owner_write);
    // The token and identifier are in the document on purpose; the log must not repeat them.
    EXPECT_THAT(newLegacyLog(), Not(HasSubstr("DT-SECRET-3")));
    EXPECT_THAT(newLegacyLog(), Not(HasSubstr("DEVICE-ID-3")));
}

TEST_F(LegacyVoruTest, APathWithQuotesArrivesUnchanged) {
    testsupport::ScopedEnv env;
    // Spaces, quotes and a backslash in the folder's name would be changed if the arguments passed
    // through a command line that is split again.
    const fs::path temp = root_.path() / "t \"q\" \\\"x";
    env.set("TMPDIR", temp.string());
    const fs::path helper = installHelper(vorutest::r3Folder());
    // A sign-out needs nothing but the mode, so the three empty values are accepted.
    ASSERT_TRUE(helper_.invokeVORU(L"signout", L"", L"", L""));
    auto record = waitForRecord(helper);
    ASSERT_TRUE(record);
    // The folder was not created by the test; the call had to make it before writing the document.
    const auto documents = vorutest::filesIn(temp);
    ASSERT_EQ(documents.size(), 1u);
    EXPECT_THAT(record->args, ElementsAre(helper.string(), "--signout", "--filepath=" + documents[0].string()));
    EXPECT_EQ(record->document,
              "<VORUInfo><source>legacy</source><mode>signout</mode><newTEV>yes</newTEV></VORUInfo>\n");
}

// A file and a folder cannot share the helper's path in the first place, so at most one of the
// first two flags is set.
struct LegacySearchCase {
    const char* name;
    bool helperInWqn, folderInWqn, helperInR3;
    bool r3Expected;
};

TEST_F(LegacyVoruTest, TheFirstInstalledPlaceWins) {
    const LegacySearchCase cases[] = {
        {"both places", true, false, true, false},
        {"only the last", false, false, true, true},
        {"a folder of the helper's name first", false, true, true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets a new root before the folders are asked for, so the installations of an
        // earlier case have no effect.
        testsupport::TestRoot root;
        const fs::path wqnHelper = vorutest::wqnFolder() / vorutest::kHelperName;
        if (c.helperInWqn) installHelper(vorutest::wqnFolder());
        if (c.folderInWqn) fs::create_directories(wqnHelper);
        const fs::path r3Helper = c.helperInR3 ? installHelper(vorutest::r3Folder()) : fs::path();
        const fs::path expected = c.r3Expected ? r3Helper : wqnHelper;

        std::wstring found;
        // The search is tried by itself first, so a failure shows whether the search or the launch
        // went wrong.
        ASSERT_TRUE(helper_.getVoruLocation(found, TEVLibHelper::kVoruExecutable));
        EXPECT_EQ(found, *platform::utf8ToWide(expected.string()));
        ASSERT_TRUE(helper_.invokeVORU(L"signout", L"", L"", L""));
        auto record = waitForRecord(expected);
        ASSERT_TRUE(record);
        // The working folder follows the helper that was chosen, and so changes with the place
        // where it was found.
        EXPECT_EQ(record->cwd, expected.parent_path().string());
        // In the case with both places filled, this makes sure the second helper was not started
        // as well.
        EXPECT_FALSE(fs::exists(vorutest::recordOf(c.r3Expected ? wqnHelper : r3Helper)));
    }
}

TEST_F(LegacyVoruTest, WithoutAHelperNoDocumentIsWrittenAndTheLaunchFails) {
    std::wstring found;
    EXPECT_FALSE(helper_.getVoruLocation(found, TEVLibHelper::kVoruExecutable));
    EXPECT_EQ(found, L"");
    // Files created from here on are counted, even if they are removed again, because the search
    // has to fail before a document with tokens is written.
    vorutest::CreatedFiles created(root_.temp());
    EXPECT_FALSE(helper_.invokeVORU(L"updateidentity", L"DT-SECRET", L"ID-1", L"{\"refresh_token\":\"RT\"}"));
    EXPECT_THAT(created.names(), ElementsAre());
    // Exactly two errors, in this order: the failed launch reports first, then invokeVORU that
    // called it.
    EXPECT_THAT(newErrors(),
                ElementsAre("kesta_licensing_helper is either missing or corrupted. Reinstalling the Dravelle might "
                            "solve the problem launchVORU",
                            "Unable to launch kesta_licensing_helper in TEVLibHelper::invokeVORU"));
    // The path is logged even when the search finds nothing, so the message ends right after "is
    // ".
    EXPECT_THAT(legacyLog_.newMessages("INFO"), ::testing::Contains("getVoruLocation : Loading path is "));
}

TEST_F(LegacyVoruTest, AHelperThatCannotBeStartedLeavesNoDocument) {
    const fs::path helper = installHelper(vorutest::wqnFolder());
    // Without the execute bit the helper cannot start. The document may have been written by then,
    // so what counts is that none is left.
    fs::permissions(helper, fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_FALSE(helper_.invokeVORU(L"updateidentity", L"DT-SECRET", L"ID-1", L"{\"refresh_token\":\"RT\"}"));
    EXPECT_TRUE(vorutest::filesIn(root_.temp()).empty());
    EXPECT_THAT(newErrors(), ::testing::Contains("Unable to launch kesta_licensing_helper in TEVLibHelper::invokeVORU"));
    EXPECT_TRUE(vorutest::staysUnstarted(helper));
}

TEST_F(LegacyVoruTest, OnlyAHelperNobodyElseCouldReplaceIsUsed) {
    for (const auto& e : vorutest::kExposures) {
        SCOPED_TRACE(e.name);
        if (e.needsSharedGroup && !testsupport::sharedGroup()) {
            std::cerr << e.name << ": not tried, " << testsupport::kNoSharedGroup << "\n";
            continue;
        }
        testsupport::TestRoot root;
        testsupport::LogCursor log(processTemp_ / "Zolan.log");
        const fs::path helper = installHelper(vorutest::wqnFolder());
        vorutest::installAsAdministratorWould(helper, root.path());
        e.expose(helper);
        std::wstring found = L"stale";
        EXPECT_FALSE(helper_.getVoruLocation(found, TEVLibHelper::kVoruExecutable));
        EXPECT_FALSE(helper_.invokeVORU(L"signout", L"", L"", L""));
        const auto warnings = log.newMessages("WARN");
        ASSERT_FALSE(warnings.empty());
        EXPECT_THAT(warnings.front(), ::testing::StartsWith("File '" + helper.string() + "' not used: "));
        EXPECT_THAT(log.newMessages("ERROR"),
                    ::testing::Contains(HasSubstr("kesta_licensing_helper is either missing or corrupted")));
        EXPECT_TRUE(vorutest::staysUnstarted(helper));
    }
    // The same helper, 0755 in 0755 folders, is used.
    testsupport::LogCursor log(processTemp_ / "Zolan.log");
    const fs::path helper = installHelper(vorutest::wqnFolder());
    vorutest::installAsAdministratorWould(helper, root_.path());
    std::wstring found;
    ASSERT_TRUE(helper_.getVoruLocation(found, TEVLibHelper::kVoruExecutable));
    EXPECT_EQ(found, *platform::utf8ToWide(helper.string()));
    ASSERT_TRUE(helper_.invokeVORU(L"signout", L"", L"", L""));
    EXPECT_TRUE(waitForRecord(helper));
    EXPECT_TRUE(log.newMessages("WARN").empty());
}

TEST_F(LegacyVoruTest, AnEmptyModeWritesNothing) {
    const fs::path helper = installHelper(vorutest::wqnFolder());
    // The other values are filled in and a helper is installed, so the empty mode is the single
    // reason to refuse.
    EXPECT_FALSE(helper_.invokeVORU(L"", L"dt", L"id", L"p"));
    // One error and no more: the call ends before the search and the launch, which would log
    // errors of their own.
    EXPECT_THAT(newErrors(), ElementsAre("Mode is empty in TEVLibHelper::invokeVORU"));
    EXPECT_TRUE(vorutest::filesIn(root_.temp()).empty());
    EXPECT_TRUE(vorutest::staysUnstarted(helper));
}

TEST_F(LegacyVoruTest, AMissingTempFolderIsCreated) {
    testsupport::ScopedEnv env;
    // Two levels are missing, so creating the last folder alone would not be enough.
    const fs::path temp = root_.path() / "new" / "temp";
    env.set("TMPDIR", temp.string());
    std::wstring path;
    // The text is written as it is given, without a document being built around it; it is just
    // converted, so U+00E9 becomes the bytes C3 A9.
    ASSERT_TRUE(helper_.writeXmlInTempLocationWithRandomName(L"<a>\u00e9</a>", path));
    const fs::path file = *platform::wideToUtf8(path);
    EXPECT_EQ(file.parent_path(), temp);
    EXPECT_EQ(testsupport::readFile(file), "<a>\xC3\xA9</a>");
    EXPECT_EQ(vorutest::permissionsOf(file), fs::perms::owner_read | fs::perms::owner_write);
}

// The same for the helper library: the one checked is the one loaded.
TEST_F(LegacyVoruTest, TheHelperLibraryIsTakenFromWhereTheKernelGoes) {
    const fs::path cfg = root_.path() / "cfg";
    const fs::path shared = root_.path() / "shared";
    const fs::path library = fs::path("x64") / "tevhelper.dll";
    testsupport::ScopedEnv env;
    // Sets the machine root first, because wqnFolder() follows it, then puts an empty file in the
    // library's place with proper modes. Empty is enough, as this test searches for the library
    // and does not load it. The root stays set after the call.
    const auto installLibrary = [&](const fs::path& machine) {
        env.set("TEVLIB_MACHINE_ROOT", machine.string());
        const fs::path file = vorutest::wqnFolder() / library;
        fs::create_directories(file.parent_path());
        testsupport::writeFile(file, "");
        vorutest::installAsAdministratorWould(file, root_.path());
        return file;
    };
    // This copy lies where the path leads when read as text, and the next one where the kernel
    // goes. Both files have good modes, so the outcome depends on which folders are checked.
    installLibrary(cfg / "machine");
    installLibrary(shared / "machine");
    fs::create_directories(shared / "inner");
    // Opened after the installation, which would otherwise reset the mode of this folder.
    fs::permissions(shared, fs::perms::all);
    fs::create_directory_symlink(shared / "inner", cfg / "lnk");
    // The kernel follows lnk to shared/inner and goes up from there, so the path ends in
    // shared/machine, below the folder that others can write, and not in cfg/machine.
    env.set("TEVLIB_MACHINE_ROOT", (cfg / "lnk" / ".." / "machine").string());
    std::wstring found = L"stale";
    EXPECT_FALSE(helper_.getVoruLocation(found, TEVLibHelper::kVoruLibrary));

    // Through a link into a folder of the user's own, the path found is the
    // one the link leads to.
    const fs::path good = installLibrary(root_.path() / "good" / "machine");
    // Made after the installation, so the library lies in the real folder and is reached through
    // the link.
    fs::create_directory_symlink(root_.path() / "good", cfg / "to-good");
    env.set("TEVLIB_MACHINE_ROOT", (cfg / "to-good" / "machine").string());
    ASSERT_TRUE(helper_.getVoruLocation(found, TEVLibHelper::kVoruLibrary));
    // The path asked for runs through cfg/to-good, but the one returned has the link resolved to
    // good/machine. Handing on the resolved path means that changing the link later does not
    // change which file is loaded.
    EXPECT_EQ(found, *platform::utf8ToWide(fs::canonical(good).string()));
}

}  // namespace
