#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <iostream>
#include <unistd.h>

#include "api/async_test_support.h"
#include "core/library_settings.h"
#include "logging/legacy_logger.h"
#include "net/https_settings.h"
#include "platform/clock.h"
#include "platform/module.h"
#include "platform/paths.h"
#include "support/file_open_counter.h"
#include "support/https_stand_in.h"
#include "support/loaded_library.h"
#include "support/log_reader.h"
#include "support/made_group.h"
#include "support/offline_network.h"
#include "support/scoped_env.h"
#include "support/test_root.h"
#include "support/trusted_tree.h"
#include "tevlib.h"

namespace {

namespace fs = std::filesystem;

class Settings : public testsupport::HermeticTest {
protected:
    Settings() {
        // A value set on the developer's machine would win over the files these tests write, so
        // the variables are cleared before each test.
        for (const char* v : {"TEVLIB_SETTINGS_FILE", "TEVLIB_DEFAULT_CLIENT_SECRET", "TEVLIB_FALLBACK_DEVICE_HASH"})
            env_.unset(v);
    }
    testsupport::ScopedEnv env_;
};

// The value a key has in the settings file shipped with the library.
std::string shippedValue(const std::string& key) {
    // Returns an empty string when the file cannot be opened or the key is not there. Unlike the
    // library's reader it trims nothing, so the key has to start its line with = right behind it.
    std::ifstream in(TEVLIB_SHIPPED_SETTINGS_PATH);
    for (std::string line; std::getline(in, line);)
        if (line.rfind(key + "=", 0) == 0) return line.substr(key.size() + 1);
    return {};
}

TEST_F(Settings, TheShippedFileHoldsTheDefaults) {
    env_.set("TEVLIB_SETTINGS_FILE", root_.settingsFile().string());
    const std::string shipped = shippedValue(std::string(kSettingFallbackDeviceHash));
    // Stops here if the key was not found, since the comparison below needs a real expected value.
    ASSERT_EQ(shipped.size(), 64u);
    EXPECT_EQ(GetLibrarySetting(kSettingFallbackDeviceHash), shipped);
    // Checks that the setting is present, without tying the test to its value.
    EXPECT_TRUE(GetLibrarySetting(kSettingDefaultClientSecret));
}

// A tree as an install leaves it, built here whatever the checkout's modes:
// the library and its settings side by side, writable by nobody else. Loaded
// from there with nothing in the environment, the library reaches the
// service where the file beside it routes the host.
TEST_F(Settings, ReadsTheFileBesideTheLibrary) {
    env_.unset("TEVLIB_HTTPS_CONNECT_TO");
    env_.unset("TEVLIB_HTTPS_CA_FILE");
    testsupport::HttpsStandIn standIn(root_.path() / "stand-in");
    // One answer is enough for one login. That it reports an error does not matter here: the test
    // asks whether the request arrived.
    standIn.script({testsupport::answer(200, R"({"error":"invalid_credentials"})")});
    const fs::path lib = root_.path() / "installed" / "lib";
    testsupport::installTrusted(root_.path(), TEVLIB_SHARED_PATH, lib / "libtevlib.so.10",
                                testsupport::kTrustedProgramMode);
    testsupport::writeFile(lib / "tevlib.conf", testsupport::readFile(TEVLIB_SHIPPED_SETTINGS_PATH) +
                                                    "https_connect_to=" + testsupport::kStandInHost +
                                                    ":443:127.0.0.1:" + std::to_string(standIn.port()) + "," +
                                                    testsupport::offlineRoutes() +
                                                    "\nhttps_ca_file=" + standIn.caFile().string() + "\n");
    // Replaces the mode outright, because the one left by creating the file depends on the umask,
    // and a file that group or others can write is refused.
    fs::permissions(lib / "tevlib.conf", testsupport::kTrustedFileMode, fs::perm_options::replace);

    const testsupport::LoadedLibrary installed((lib / "libtevlib.so.10").c_str());
    ASSERT_TRUE(installed.loaded()) << dlerror();
    asynctest::Calls calls;
    // The callback is a plain function without an object, so it finds `calls` through this static
    // pointer. It is set before the login and cleared after the release, while `calls` still
    // exists.
    asynctest::Calls::current = &calls;
    int context = 0;
    TEVRef ref = TEV_FN(installed, TEV_createRefEx)(&context, testsupport::kStandInHost);
    ASSERT_NE(ref, 0u);
    const char document[] = "<kfaArgs><userName>ann</userName><userPassword>pw</userPassword>"
                            "<clientId>client-1</clientId><clientSecret>secret-1</clientSecret>"
                            "<deviceId>device-1</deviceId><scope>openid</scope></kfaArgs>";
    // Success means here that the login was started. Its outcome comes later through the callback,
    // which is why the wait follows even though the scripted answer is an error.
    EXPECT_EQ(TEV_FN(installed, TEV_QPLLogin)(ref, document, &asynctest::Calls::record), USER_AUTH_SUCCESS);
    EXPECT_TRUE(calls.waitFor(1));
    EXPECT_EQ(TEV_FN(installed, TEV_releaseRef)(&ref), USER_AUTH_SUCCESS);
    asynctest::Calls::current = nullptr;
    // The route existed in the settings file alone, so a request received here shows that the
    // library read that file.
    ASSERT_EQ(standIn.received().size(), 1u);
    EXPECT_EQ(standIn.received()[0].target, "/tev/login/v1/device");
}

TEST_F(Settings, TheEnvironmentNamesAnotherFile) {
    const auto file = root_.path() / "settings" / "custom.conf";
    // Covers the forms of a line: a comment, a blank line, spaces around key and value, a carriage
    // return at the end, a commented-out setting and text without =. The first = divides key from
    // value, so "other=with=equals" gives "with=equals".
    testsupport::writeFile(file,
                           "# settings for the test\n\n"
                           "  default_client_secret = 11111111-2222-3333-4444-555555555555  \r\n"
                           "#fallback_device_hash=commented\n"
                           "not a setting\n"
                           "other=with=equals\n");
    env_.set("TEVLIB_SETTINGS_FILE", file.string());
    EXPECT_EQ(GetLibrarySetting(kSettingDefaultClientSecret), "11111111-2222-3333-4444-555555555555");
    EXPECT_EQ(GetLibrarySetting("other"), "with=equals");
    // The named file replaces the shipped one entirely.
    EXPECT_EQ(GetLibrarySetting(kSettingFallbackDeviceHash), std::nullopt);
    // A named file that does not exist gives no settings at all, rather than a silent return to
    // the shipped ones.
    env_.set("TEVLIB_SETTINGS_FILE", (root_.path() / "missing.conf").string());
    EXPECT_EQ(GetLibrarySetting(kSettingDefaultClientSecret), std::nullopt);
}

TEST_F(Settings, APerSettingVariableWinsOverTheFile) {
    const auto file = root_.path() / "t.conf";
    testsupport::writeFile(file, "fallback_device_hash=from-file\ndefault_client_secret=file-secret\n");
    env_.set("TEVLIB_SETTINGS_FILE", file.string());
    env_.set("TEVLIB_FALLBACK_DEVICE_HASH", "from-env");
    // The variable replaces this one setting; the other, without a variable at this point, still
    // comes from the file.
    EXPECT_EQ(GetLibrarySetting(kSettingFallbackDeviceHash), "from-env");
    EXPECT_EQ(GetLibrarySetting(kSettingDefaultClientSecret), "file-secret");
    env_.set("TEVLIB_DEFAULT_CLIENT_SECRET", "env-secret");
    EXPECT_EQ(GetLibrarySetting(kSettingDefaultClientSecret), "env-secret");
    env_.set("TEVLIB_DEFAULT_CLIENT_SECRET", "");  // empty counts as unset
    EXPECT_EQ(GetLibrarySetting(kSettingDefaultClientSecret), "file-secret");
}

// Every request reads settings: the file is read once, and again only when
// it changed.
TEST_F(Settings, TheFileIsReadOnceAndAgainAfterItChanges) {
    namespace fs = std::filesystem;
    const fs::path file = root_.path() / "once.conf";
    const fs::path other = root_.path() / "other.conf";
    const auto longAgo = fs::file_time_type::clock::now() - std::chrono::hours(1);
    // The clock moves on past each write: the read can be kept.
    platform::useManualClock(true);
    const auto write = [&](const fs::path& where, const std::string& secret) {
        testsupport::writeFile(where, "default_client_secret=" + secret + "\n");
        fs::last_write_time(where, longAgo);  // the change time still says now
        platform::advanceManualClock(std::chrono::seconds(2));
    };
    write(file, "first");
    write(other, "other");
    env_.set("TEVLIB_SETTINGS_FILE", file.string());
    // Reads `secret` three times; expects it opened for the first only.
    const auto readsOf = [&](testsupport::FileOpenCounter& opens, const std::string& secret) {
        const int before = opens.opens();
        int afterFirst = 0;
        for (int i = 0; i < 3; ++i) {
            EXPECT_EQ(GetLibrarySetting(kSettingDefaultClientSecret), secret) << i;
            EXPECT_EQ(GetLibrarySetting(kSettingFallbackDeviceHash), std::nullopt) << i;
            if (i == 0) {
                EXPECT_GT(afterFirst = opens.opens(), before) << "read first";
            } else {
                EXPECT_EQ(opens.opens(), afterFirst) << "read again, " << i;
            }
        }
    };
    {
        testsupport::FileOpenCounter opens(file);
        readsOf(opens, "first");
        write(file, "again");  // rewritten in place, to the same size and time
        readsOf(opens, "again");
    }
    // Replaced by another file, and named through the environment.
    write(root_.path() / "new.conf", "newer");
    fs::rename(root_.path() / "new.conf", file);
    {
        testsupport::FileOpenCounter opens(file);
        readsOf(opens, "newer");
        env_.set("TEVLIB_SETTINGS_FILE", other.string());
        EXPECT_EQ(GetLibrarySetting(kSettingDefaultClientSecret), "other");
        env_.set("TEVLIB_SETTINGS_FILE", file.string());
        readsOf(opens, "newer");
    }
    // Changed right after a read, within the same tick of the file system's clock.
    platform::useManualClock(false);
    testsupport::writeFile(file, "default_client_secret=tick1\n");
    EXPECT_EQ(GetLibrarySetting(kSettingDefaultClientSecret), "tick1");
    testsupport::writeFile(file, "default_client_secret=tick2\n");
    EXPECT_EQ(GetLibrarySetting(kSettingDefaultClientSecret), "tick2");
    fs::remove(file);
    EXPECT_EQ(GetLibrarySetting(kSettingDefaultClientSecret), std::nullopt);
}

TEST_F(Settings, AMissingSettingIsNullopt) {
    EXPECT_EQ(GetLibrarySetting("no_such_setting"), std::nullopt);
    // An empty key is an ordinary miss.
    EXPECT_EQ(GetLibrarySetting(""), std::nullopt);
}

}  // namespace

namespace {

namespace fs = std::filesystem;
using fs::perms;

constexpr perms kOpenFolder = perms::owner_all | perms::group_read | perms::group_exec | perms::others_read |
                              perms::others_exec;                                                // 0755
constexpr perms kReadable = perms::owner_read | perms::owner_write | perms::group_read | perms::others_read;  // 0644
// Every case starts from these two lines, so whether their values turn up in a request tells
// whether the file was used.
constexpr char kPlanted[] = "https_connect_to=identity.kesta.com:443:127.0.0.1:9\nhttps_ca_file=/planted.pem\n";

// The legacy log stays in the process's root; its place is taken before the
// test's root moves the temp folder.
class SettingsFileTrust : public ::testing::Test {
protected:
    SettingsFileTrust() {
        Logger::getInstance().initialize();
        // Variables win over the file and would hide whether its content was taken or refused.
        env_.unset("TEVLIB_HTTPS_CONNECT_TO");
        env_.unset("TEVLIB_HTTPS_CA_FILE");
    }
    // The settings file in `folder`, both with the modes given.
    fs::path settingsIn(const fs::path& folder, perms folderMode, perms fileMode) {
        fs::create_directories(folder);
        const fs::path file = folder / "tevlib.conf";
        testsupport::writeFile(file, kPlanted);
        // Sets the exact bits, because the umask may have removed some when the file and folder
        // were created. The folder comes last, after everything in it is in place.
        fs::permissions(file, fileMode);
        fs::permissions(folder, folderMode);
        return file;
    }
    // Has to be declared before `root_`: members are initialised in this order, and once the test
    // root exists the temp folder is a different one. Log cursors in this group are given this
    // path for the same reason.
    const fs::path legacyLog_ = platform::tempFolder() / "Zolan.log";
    testsupport::TestRoot root_;
    testsupport::ScopedEnv env_;
};

TEST_F(SettingsFileTrust, OnlyAFileNobodyElseCouldWriteIsUsed) {
    struct Case {
        const char* name;
        perms folder, file;
        bool linked;  // named through a link in a folder of the user's own
        bool groupOfOthers = false;  // the folder given to a group that holds another user
    };
    const Case cases[] = {
        {"writable file", kOpenFolder, perms::all, false},
        {"writable folder", perms::all, kReadable, false},
        {"group-writable folder", kOpenFolder | perms::group_write, kReadable, false, true},
        {"link to a file in a writable folder", perms::all, kReadable, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.groupOfOthers && !testsupport::sharedGroup()) {
            std::cerr << c.name << ": not tried, " << testsupport::kNoSharedGroup << "\n";
            continue;
        }
        fs::path file = settingsIn(root_.path() / c.name, c.folder, c.file);
        if (c.groupOfOthers) {
            ASSERT_TRUE(testsupport::giveToSharedGroup(file.parent_path()));
        }
        if (c.linked) {
            const fs::path link = root_.path() / "own" / c.name;
            fs::create_directories(link.parent_path());
            fs::create_symlink(file, link);
            file = link;
        }
        env_.set("TEVLIB_SETTINGS_FILE", file.string());
        testsupport::LogCursor log(legacyLog_);
        EXPECT_EQ(GetLibrarySetting(kSettingHttpsConnectTo), std::nullopt);
        platform::HttpsRequest request;
        applyHttpsSettings(request);
        EXPECT_TRUE(request.connectTo.empty());
        EXPECT_EQ(request.caFile, "");
        const auto warnings = log.newMessages("WARN");
        ASSERT_FALSE(warnings.empty());
        EXPECT_THAT(warnings.front(), ::testing::StartsWith("Settings file " + file.string() + " not used: "));
        EXPECT_THAT(warnings.front(), ::testing::HasSubstr("is writable by group or others"));
    }
    // The same file, 0644 in 0755 folders, is used.
    const fs::path file = settingsIn(root_.path() / "settings", kOpenFolder, kReadable);
    env_.set("TEVLIB_SETTINGS_FILE", file.string());
    testsupport::LogCursor log(legacyLog_);
    platform::HttpsRequest request;
    applyHttpsSettings(request);
    EXPECT_EQ(request.connectTo, std::vector<std::string>{"identity.kesta.com:443:127.0.0.1:9"});
    EXPECT_EQ(request.caFile, "/planted.pem");
    EXPECT_TRUE(log.newMessages("WARN").empty());
}

// Whether the file may be used is asked at every read, though its values are
// kept: a folder above it changes nothing in the file's own look.
TEST_F(SettingsFileTrust, AFolderOpenedOrMendedCountsAtTheNextRead) {
    const fs::path outer = root_.path() / "outer";
    const fs::path file = settingsIn(outer / "lib", kOpenFolder, kReadable);
    fs::permissions(outer, kOpenFolder);
    // Written long ago as far as the cache can tell, so its read is kept.
    fs::last_write_time(file, fs::file_time_type::clock::now() - std::chrono::hours(1));
    platform::useManualClock(true);
    platform::advanceManualClock(std::chrono::seconds(2));
    env_.set("TEVLIB_SETTINGS_FILE", file.string());
    // Opened to others, mended, and again: each read answers as the folder is then.
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        fs::permissions(outer, perms::all);
        testsupport::LogCursor log(legacyLog_);
        EXPECT_EQ(GetLibrarySetting(kSettingHttpsCaFile), std::nullopt);
        EXPECT_EQ(GetLibrarySetting(kSettingHttpsCaFile), std::nullopt);
        EXPECT_THAT(log.newMessages("WARN"),
                    ::testing::Contains(::testing::HasSubstr(outer.string() + " is writable by group or others")));
        fs::permissions(outer, kOpenFolder);
        EXPECT_EQ(GetLibrarySetting(kSettingHttpsCaFile), "/planted.pem");
        EXPECT_EQ(GetLibrarySetting(kSettingHttpsCaFile), "/planted.pem");
    }
    platform::useManualClock(false);
}

// Under umask 002 an install into the user's own folders leaves the settings
// 0664 in folders of 0775, all of the user's private group: used, as the
// same modes are not when the group holds another user.
TEST_F(SettingsFileTrust, AGroupWhoseOnlyMemberIsTheOwnerMayWriteIt) {
    if (::geteuid() != 0) GTEST_SKIP() << "only an administrator can make groups";
    const std::string me = testsupport::accountName(::geteuid());
    testsupport::MadeGroup onlyMe({me});
    testsupport::MadeGroup meAndOther({me, testsupport::accountName(testsupport::kOtherUser)});
    ASSERT_TRUE(onlyMe.valid() && meAndOther.valid());
    const perms groupFolder = kOpenFolder | perms::group_write;
    const perms groupFile = kReadable | perms::group_write;
    for (const testsupport::MadeGroup* group : {&onlyMe, &meAndOther}) {
        const bool privateGroup = group == &onlyMe;
        SCOPED_TRACE(privateGroup ? "the owner's private group" : "a group with another user");
        const fs::path file = settingsIn(root_.path() / group->name() / "lib", groupFolder, groupFile);
        for (const fs::path& p : {file, file.parent_path(), file.parent_path().parent_path()}) {
            ASSERT_EQ(::lchown(p.c_str(), static_cast<uid_t>(-1), group->gid()), 0);
        }
        fs::permissions(file.parent_path().parent_path(), groupFolder);
        env_.set("TEVLIB_SETTINGS_FILE", file.string());
        testsupport::LogCursor log(legacyLog_);
        platform::HttpsRequest request;
        applyHttpsSettings(request);
        const auto warnings = log.newMessages("WARN");
        if (privateGroup) {
            EXPECT_EQ(request.connectTo, std::vector<std::string>{"identity.kesta.com:443:127.0.0.1:9"});
            EXPECT_TRUE(warnings.empty());
        } else {
            EXPECT_TRUE(request.connectTo.empty());
            ASSERT_FALSE(warnings.empty());
            EXPECT_THAT(warnings.front(), ::testing::StartsWith("Settings file " + file.string() + " not used: "));
            EXPECT_THAT(warnings.front(), ::testing::HasSubstr("is writable by group or others"));
        }
    }
}

// "lnk/.." names the user's own folder as text, but the kernel goes where the
// link leads first: into a folder others can write.
TEST_F(SettingsFileTrust, ALinkThenDotDotIsCheckedWhereTheKernelGoes) {
    const fs::path cfg = root_.path() / "cfg";
    fs::create_directories(cfg);
    // A harmless file with its own value. If the path were shortened as text, this one would be
    // checked and would pass.
    testsupport::writeFile(cfg / "tevlib.conf", "https_ca_file=/own.pem\n");
    fs::permissions(cfg / "tevlib.conf", kReadable);
    fs::permissions(cfg, kOpenFolder);
    const fs::path shared = root_.path() / "shared";
    // The link will lead to `inner`, so ".." from there is `shared`, the folder that others can
    // write.
    fs::create_directories(shared / "inner");
    settingsIn(shared, perms::all, kReadable);
    fs::create_directory_symlink(shared / "inner", cfg / "lnk");
    // Joining paths does not simplify them, so the ".." reaches the library as written.
    const fs::path named = cfg / "lnk" / ".." / "tevlib.conf";
    env_.set("TEVLIB_SETTINGS_FILE", named.string());
    testsupport::LogCursor log(legacyLog_);
    EXPECT_EQ(GetLibrarySetting(kSettingHttpsConnectTo), std::nullopt);
    // Both files define this setting, so no value at all means that neither of them was used.
    EXPECT_EQ(GetLibrarySetting(kSettingHttpsCaFile), std::nullopt);
    const auto warnings = log.newMessages("WARN");
    ASSERT_FALSE(warnings.empty());
    EXPECT_THAT(warnings.front(), ::testing::StartsWith("Settings file " + named.string() + " not used: "));
}

}  // namespace
