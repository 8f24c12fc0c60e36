#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <iostream>
#include <regex>
#include <string>

#include "storage/voru_commands.h"
#include "storage/voru_document_file.h"
#include "storage/voru_test_support.h"
#include "support/scoped_env.h"

namespace {

namespace fs = std::filesystem;
using kesta::vor::internal::VoruCommandData;
using kesta::vor::internal::VoruCommands;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;
using vorutest::installHelper;
using vorutest::waitForRecord;

class VoruCommandsTest : public vorutest::VoruFixture {
protected:
    VoruCommands commands_;
};

// Fills the three fields that the update document prints and leaves the user guid alone, since
// that belongs to the sign-out document.
VoruCommandData updateData(const std::string& token, const std::string& id, const std::string& profile) {
    VoruCommandData data("updateidentity");
    data.deviceToken = token;
    data.deviceId = id;
    data.userProfile = profile;
    return data;
}

VoruCommandData signoutData(const std::string& guid) {
    VoruCommandData data("signout");
    data.userGuid = guid;
    return data;
}

// The expected text is the whole file, so indentation, element order and the final newline are
// part of the contract with the helper.
struct DocumentCase {
    const char* name;
    VoruCommandData data;
    std::string expected;
};

TEST_F(VoruCommandsTest, DocumentsAreWrittenExactlyAsPrinted) {
    // The second case writes "\x01" and "1" as two literals because a hex escape takes as many hex
    // digits as follow; "\x011" would be one character, 0x11. Its profile also ends in the bytes
    // EF BF BF, which encode U+FFFF, a code point XML does not allow. In the first case the
    // ampersand and angle brackets are escaped while the quotes stay as they are, which is enough
    // for element text.
    const DocumentCase cases[] = {
        {"update", updateData("dt-1", "id-1", "{\"name\":\"Zo\xC3\xAB & <co>\"}"),
         "<VORUInfo>\n"
         "    <mode>updateidentity</mode>\n"
         "    <source>vor</source>\n"
         "    <profileinfo>\n"
         "        <devicetoken>dt-1</devicetoken>\n"
         "        <deviceid>id-1</deviceid>\n"
         "        <userprofile>{\"name\":\"Zo\xC3\xAB &amp; &lt;co&gt;\"}</userprofile>\n"
         "    </profileinfo>\n"
         "</VORUInfo>\n"},
        // What XML cannot carry is left out, so the helper can read the rest.
        {"server text with controls", updateData("dt-\x01" "1", "id-1", "{\"name\":\"A\x02nn\xEF\xBF\xBF\"}"),
         "<VORUInfo>\n"
         "    <mode>updateidentity</mode>\n"
         "    <source>vor</source>\n"
         "    <profileinfo>\n"
         "        <devicetoken>dt-1</devicetoken>\n"
         "        <deviceid>id-1</deviceid>\n"
         "        <userprofile>{\"name\":\"Ann\"}</userprofile>\n"
         "    </profileinfo>\n"
         "</VORUInfo>\n"},
        {"signout", signoutData("user-7"),
         "<VORUInfo>\n"
         "    <mode>signout</mode>\n"
         "    <source>vor</source>\n"
         "    <profileinfo>\n"
         "        <userguid>user-7</userguid>\n"
         "    </profileinfo>\n"
         "</VORUInfo>\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = commands_.CreateXMLForModeAndData(c.data);
        // An empty path is how a failed creation is reported, so the test stops here rather than
        // read a file that does not exist.
        ASSERT_FALSE(path.empty());
        EXPECT_EQ(testsupport::readFile(path), c.expected);
    }
}

TEST_F(VoruCommandsTest, DocumentFilesAreNewPrivateFilesNamedByAUuid) {
    const std::string path = commands_.CreateXMLForModeAndData(signoutData("user-7"));
    ASSERT_FALSE(path.empty());
    EXPECT_EQ(fs::path(path).parent_path(), root_.temp());
    // This is the form of a random (version 4) UUID: the third group starts with 4 and the fourth
    // with 8, 9, a or b. The letters are lower case and there are no braces and no extension,
    // unlike the names the older TEVLibHelper code gives its documents.
    EXPECT_TRUE(std::regex_match(fs::path(path).filename().string(),
                                 std::regex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")));
    // The comparison is for equality, so a file that the group or others may read, such as 0644,
    // fails as well.
    EXPECT_EQ(vorutest::permissionsOf(path), fs::perms::owner_read | fs::perms::owner_write);
    // Nothing but the document itself is left in the folder.
    EXPECT_THAT(vorutest::filesIn(root_.temp()), ElementsAre(fs::path(path)));
    // The same data gives a new file with another name. This call comes after the folder listing
    // because it adds a second document.
    EXPECT_NE(commands_.CreateXMLForModeAndData(signoutData("user-7")), path);
}

// Modes are matched exactly, including case: "SIGNOUT" is as unknown as "other", and both give an
// empty path and a log line that repeats the mode.
TEST_F(VoruCommandsTest, UnknownModesMakeNoDocument) {
    for (const char* mode : {"UpdateIdentity", "SIGNOUT", "other", ""}) {
        SCOPED_TRACE(mode);
        VoruCommandData data(mode);
        // The guid is filled in so that the mode is the one thing left to refuse.
        data.userGuid = "user-7";
        EXPECT_EQ(commands_.CreateXMLForModeAndData(data), "");
        EXPECT_THAT(newVorLog(), HasSubstr(std::string("CreateXMLForModeAndData called for unknown mode, ") + mode));
    }
    EXPECT_TRUE(vorutest::filesIn(root_.temp()).empty());
}

TEST_F(VoruCommandsTest, AMissingTempFolderIsCreated) {
    testsupport::ScopedEnv env;
    // Neither "new" nor "temp" exists yet, so the parent folder has to be created along with the
    // temp folder itself.
    const fs::path temp = root_.path() / "new" / "temp";
    env.set("TMPDIR", temp.string());
    const std::string path = commands_.CreateXMLForModeAndData(signoutData("user-7"));
    ASSERT_FALSE(path.empty());
    EXPECT_EQ(fs::path(path).parent_path(), temp);
}

TEST_F(VoruCommandsTest, AnExistingFileIsNeverReplaced) {
    const fs::path taken = root_.temp() / "taken";
    testsupport::writeFile(taken, "before");
    // Both writers are tried on a name that is already taken. The first reports the refusal as 1,
    // the second as false, and the old content must survive both.
    EXPECT_EQ(VoruCommands::writeUtf8File("after", *platform::utf8ToWide(taken.string())), 1);
    EXPECT_FALSE(kesta::vor::internal::WriteHelperDocumentFile(taken, "after"));
    EXPECT_EQ(testsupport::readFile(taken), "before");
    // The listing also shows that no partly written file stays beside the existing one.
    EXPECT_THAT(vorutest::filesIn(root_.temp()), ElementsAre(taken));
}

TEST_F(VoruCommandsTest, TheHelperGetsTheSwitchAndThePathAsArgumentsOfTheirOwn) {
    const fs::path helper = installHelper(vorutest::wqnFolder());
    std::wstring profile = L"{\"name\":\"Zo\u00eb\"}";
    // A profile that is already filled goes into the document as it is, with no fetch. With an
    // empty one the service is asked first, as the identity update tests show.
    ASSERT_EQ(commands_.UpdateIdentity("DT-SECRET-1", "DEVICE-ID-1", profile), 0);
    // The helper is a process of its own and may still be running when the command returns, so its
    // record has to be waited for.
    auto record = waitForRecord(helper);
    ASSERT_TRUE(record);
    const auto documents = vorutest::filesIn(root_.temp());
    // After a successful launch the document stays in the folder for the helper to read, which is
    // why its random name can be looked up here.
    ASSERT_EQ(documents.size(), 1u);
    // The first argument is the helper's own path. The switch and "--filepath=" with its value
    // follow as one argument each, so the path needs no quoting.
    EXPECT_THAT(record->args,
                ElementsAre(helper.string(), "--updateidentity", "--filepath=" + documents[0].string()));
    // The helper inherits the caller's working folder here; TEVLibHelper starts it in the helper's
    // folder instead.
    EXPECT_EQ(record->cwd, fs::current_path().string());
    EXPECT_THAT(record->document, HasSubstr("<userprofile>{\"name\":\"Zo\xC3\xAB\"}</userprofile>"));
    EXPECT_EQ(record->document, testsupport::readFile(documents[0]));
    // The token and the device identifier belong in the document and must not show up in the log.
    EXPECT_THAT(newVorLog(), Not(HasSubstr("DT-SECRET-1")));
    EXPECT_THAT(newVorLog(), Not(HasSubstr("DEVICE-ID-1")));
}

TEST_F(VoruCommandsTest, APathWithQuotesAndBackslashesArrivesUnchanged) {
    testsupport::ScopedEnv env;
    // The folder is named t "q" \"x, with spaces, quotes and a backslash. If the arguments were
    // joined into one command line and split again, this name would come out changed.
    const fs::path temp = root_.path() / "t \"q\" \\\"x";
    env.set("TMPDIR", temp.string());
    const fs::path helper = installHelper(vorutest::r3Folder());
    ASSERT_EQ(commands_.Signout("user-7"), 0);
    auto record = waitForRecord(helper);
    ASSERT_TRUE(record);
    const auto documents = vorutest::filesIn(temp);
    ASSERT_EQ(documents.size(), 1u);
    EXPECT_THAT(record->args, ElementsAre(helper.string(), "--signout", "--filepath=" + documents[0].string()));
    EXPECT_THAT(record->document, HasSubstr("<userguid>user-7</userguid>"));
}

// The first two flags put a file or a folder at the same path, so a case sets at most one of them.
struct SearchCase {
    const char* name;
    bool helperInWqn, folderInWqn, helperInR3;
    bool r3Expected;
};

TEST_F(VoruCommandsTest, TheFirstInstalledPlaceWins) {
    const SearchCase cases[] = {
        {"both places", true, false, true, false},
        {"only the second", false, false, true, true},
        {"a folder of the helper's name first", false, true, true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The root is made anew for each case and before the folders are asked for, so that
        // helpers installed by one case cannot decide the next.
        testsupport::TestRoot root;
        VoruCommands commands;
        fs::path wqnHelper = vorutest::wqnFolder() / vorutest::kHelperName;
        if (c.helperInWqn) installHelper(vorutest::wqnFolder());
        if (c.folderInWqn) fs::create_directories(wqnHelper);
        const fs::path r3Helper = c.helperInR3 ? installHelper(vorutest::r3Folder()) : fs::path();
        // In the third case a folder occupies the helper's path in the first place. It must be
        // passed over, so the helper in the second place is the one expected.
        const fs::path expected = c.r3Expected ? r3Helper : wqnHelper;

        std::string found;
        ASSERT_EQ(VoruCommands::FindHelperExecutable(found), 0);
        EXPECT_EQ(found, expected.string());
        ASSERT_EQ(commands.Signout("user-7"), 0);
        EXPECT_TRUE(waitForRecord(expected));
        // The other place is checked after the expected helper has left its record, when a wrong
        // start would have had time to show. In the first case that is the second helper, which
        // must stay idle.
        EXPECT_FALSE(fs::exists(vorutest::recordOf(c.r3Expected ? wqnHelper : r3Helper)));
    }
}

TEST_F(VoruCommandsTest, WithoutAHelperNoDocumentIsWrittenAndTheLaunchFails) {
    // The stale text proves that a failed search empties the output instead of leaving an old path
    // in it.
    std::string found = "stale";
    EXPECT_EQ(VoruCommands::FindHelperExecutable(found), 1);
    EXPECT_EQ(found, "");
    // What counts from here on is files created, not files left over, so a document that was
    // written and then removed would fail the test too.
    vorutest::CreatedFiles created(root_.temp());
    std::wstring profile = L"{\"refresh_token\":\"RT-SECRET\"}";
    EXPECT_EQ(commands_.UpdateIdentity("DT-SECRET", "ID-1", profile), 503);
    ASSERT_EQ(commands_.Signout("user-7"), 503);
    EXPECT_THAT(created.names(), ElementsAre());
    EXPECT_THAT(newVorLog(), HasSubstr("FetchVoruPath unable to get kesta licensing helper path"));
    EXPECT_THAT(newVorLog(), HasSubstr("LaunchVORU Unable to get VORU Path"));

    // A helper installed after a failed search is found on the next launch.
    const fs::path helper = installHelper(vorutest::wqnFolder());
    // The failed search must not be remembered: the same object succeeds once a helper is there.
    EXPECT_EQ(commands_.Signout("user-7"), 0);
    EXPECT_TRUE(waitForRecord(helper));
}

TEST_F(VoruCommandsTest, AHelperThatCannotBeStartedLeavesNoDocument) {
    const fs::path helper = installHelper(vorutest::wqnFolder());
    // With mode 0600 the helper is still found but cannot be executed. The failure therefore comes
    // at process creation, as the log line below shows, and the document meant for it must be gone
    // afterwards.
    fs::permissions(helper, fs::perms::owner_read | fs::perms::owner_write);
    std::wstring profile = L"{\"refresh_token\":\"RT-SECRET\"}";
    EXPECT_EQ(commands_.UpdateIdentity("DT-SECRET", "ID-1", profile), 503);
    EXPECT_EQ(commands_.Signout("user-7"), 503);
    EXPECT_TRUE(vorutest::filesIn(root_.temp()).empty());
    EXPECT_THAT(newVorLog(), HasSubstr("LaunchVORU unable to create process"));
    EXPECT_TRUE(vorutest::staysUnstarted(helper));
}

TEST_F(VoruCommandsTest, OnlyAHelperNobodyElseCouldReplaceIsUsed) {
    for (const auto& e : vorutest::kExposures) {
        SCOPED_TRACE(e.name);
        if (e.needsSharedGroup && !testsupport::sharedGroup()) {
            std::cerr << e.name << ": not tried, " << testsupport::kNoSharedGroup << "\n";
            continue;
        }
        testsupport::TestRoot root;
        VoruCommands commands;
        const fs::path helper = installHelper(vorutest::wqnFolder());
        vorutest::installAsAdministratorWould(helper, root.path());
        e.expose(helper);
        std::string found = "stale";
        EXPECT_EQ(VoruCommands::FindHelperExecutable(found), 1);
        EXPECT_EQ(found, "");
        EXPECT_EQ(commands.Signout("user-7"), 503);
        EXPECT_THAT(newVorLog(), HasSubstr("FindHelperExecutable helper " + helper.string() + " not used: "));
        EXPECT_THAT(newVorLog(), HasSubstr("FetchVoruPath unable to get kesta licensing helper path"));
        EXPECT_TRUE(vorutest::staysUnstarted(helper));
        // Passed over like a missing one: the next place is still tried.
        const fs::path r3Helper = installHelper(vorutest::r3Folder());
        vorutest::installAsAdministratorWould(r3Helper, root.path());
        ASSERT_EQ(VoruCommands::FindHelperExecutable(found), 0);
        EXPECT_EQ(found, r3Helper.string());
    }
    // The same helper, 0755 in 0755 folders, is used.
    const std::size_t logged = newVorLog().size();
    const fs::path helper = installHelper(vorutest::wqnFolder());
    vorutest::installAsAdministratorWould(helper, root_.path());
    std::string found;
    ASSERT_EQ(VoruCommands::FindHelperExecutable(found), 0);
    EXPECT_EQ(found, helper.string());
    ASSERT_EQ(commands_.Signout("user-7"), 0);
    EXPECT_TRUE(waitForRecord(helper));
    EXPECT_THAT(newVorLog().substr(logged), Not(HasSubstr("not used")));
}

// An install points the helper's link at a new version and removes the old
// one while a program runs: the program starts the new version.
TEST_F(VoruCommandsTest, AHelperLinkPointedAtANewVersionStartsTheNewVersion) {
    const fs::path versions = vorutest::kestaFolder() / "versions";
    const fs::path link = vorutest::wqnFolder() / vorutest::kHelperName;
    const auto install = [&](const char* version) {
        const fs::path helper = installHelper(versions / version);
        vorutest::installAsAdministratorWould(helper, root_.path());
        testsupport::makeTrustedFolders(root_.path(), vorutest::wqnFolder());
        const fs::path next = link.string() + ".next";
        fs::create_symlink(helper, next);
        fs::rename(next, link);
        return helper;
    };
    const fs::path first = install("1");
    ASSERT_EQ(commands_.Signout("user-7"), 0);
    ASSERT_TRUE(waitForRecord(first));
    const fs::path second = install("2");
    fs::remove_all(first.parent_path());
    EXPECT_EQ(commands_.Signout("user-8"), 0);
    const auto record = waitForRecord(second);
    ASSERT_TRUE(record);
    EXPECT_THAT(record->document, HasSubstr("user-8"));
    std::string found;
    ASSERT_EQ(VoruCommands::FindHelperExecutable(found), 0);
    EXPECT_EQ(found, link.string());
}

// The kept helper opened to others since it was found: not started, and the
// next start searches again.
TEST_F(VoruCommandsTest, AKeptHelperIsCheckedAgainAtEachStart) {
    const fs::path helper = installHelper(vorutest::wqnFolder());
    vorutest::installAsAdministratorWould(helper, root_.path());
    ASSERT_EQ(commands_.Signout("user-7"), 0);
    ASSERT_TRUE(waitForRecord(helper));
    fs::remove(vorutest::recordOf(helper));
    fs::permissions(helper, fs::perms::others_write, fs::perm_options::add);
    const auto documents = vorutest::filesIn(root_.temp());
    EXPECT_EQ(commands_.Signout("user-8"), 503);
    EXPECT_THAT(newVorLog(), HasSubstr("LaunchVORU helper " + helper.string() + " not used: "));
    EXPECT_EQ(vorutest::filesIn(root_.temp()), documents);
    EXPECT_TRUE(vorutest::staysUnstarted(helper));
    const fs::path r3Helper = installHelper(vorutest::r3Folder());
    vorutest::installAsAdministratorWould(r3Helper, root_.path());
    EXPECT_EQ(commands_.Signout("user-9"), 0);
    EXPECT_TRUE(waitForRecord(r3Helper));
}

TEST_F(VoruCommandsTest, EmptyArgumentsStartNothing) {
    // A helper is installed so that the refusals cannot come from a missing one, which would give
    // 503 instead of 5.
    const fs::path helper = installHelper(vorutest::wqnFolder());
    EXPECT_EQ(commands_.Signout(""), 5);
    EXPECT_THAT(newVorLog(), HasSubstr("Signout called with invalid parameters"));
    EXPECT_EQ(commands_.LaunchVORU(L"", "/x"), 5);
    EXPECT_EQ(commands_.LaunchVORU(L"--signout", ""), 5);
    EXPECT_TRUE(vorutest::filesIn(root_.temp()).empty());
    EXPECT_TRUE(vorutest::staysUnstarted(helper));
}

// TEVLIB_MACHINE_ROOT names the user's own root as text, "lnk/.." of it, but
// the kernel follows the link first, into a folder others can write, where a
// helper waits: it is neither found nor started.
TEST_F(VoruCommandsTest, AMachineRootThroughALinkAndDotDotIsCheckedWhereTheKernelGoes) {
    const fs::path cfg = root_.path() / "cfg";
    const fs::path shared = root_.path() / "shared";
    testsupport::ScopedEnv env;
    env.set("TEVLIB_MACHINE_ROOT", (cfg / "machine").string());
    // A properly installed helper also sits where the path leads when it is read as plain text. A
    // check that drops "lnk/.." before looking would approve this one, while the system would
    // start the other.
    vorutest::installAsAdministratorWould(installHelper(vorutest::wqnFolder()), root_.path());
    env.set("TEVLIB_MACHINE_ROOT", (shared / "machine").string());
    const fs::path planted = installHelper(vorutest::wqnFolder());
    vorutest::installAsAdministratorWould(planted, root_.path());
    fs::create_directories(shared / "inner");
    // The folder is opened to everyone after the installation, which would otherwise set its mode
    // back. The planted helper keeps good modes of its own, so the folder above it is what must
    // rule it out.
    fs::permissions(shared, fs::perms::all);
    fs::create_directory_symlink(shared / "inner", cfg / "lnk");
    // As text, cfg/lnk/../machine shortens to cfg/machine. The kernel goes through lnk to
    // shared/inner, then up to shared, and ends in shared/machine.
    env.set("TEVLIB_MACHINE_ROOT", (cfg / "lnk" / ".." / "machine").string());
    std::string found = "stale";
    EXPECT_EQ(VoruCommands::FindHelperExecutable(found), 1);
    EXPECT_EQ(found, "");
    VoruCommands commands;
    EXPECT_EQ(commands.Signout("user-7"), 503);
    EXPECT_TRUE(vorutest::staysUnstarted(planted));
}

}  // namespace
