// The temp folder is the user's own: without TMPDIR one in the cache folder,
// and every folder the library makes for it is owner-only whatever the umask.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include "core/known_folders.h"
#include "logging/legacy_logger.h"
#include "logging/log_target_default.h"
#include "logging/vor_log_target_default.h"
#include "net/tev_lib_helper.h"
#include "platform/paths.h"
#include "storage/voru_commands.h"
#include "support/scoped_env.h"
#include "support/test_root.h"

namespace {

namespace fs = std::filesystem;

// Looks at the entry itself and not at what a link points to. The mask also keeps the set-id and
// sticky bits, so a folder with one of those does not compare equal to owner_all.
fs::perms modeOf(const fs::path& p) { return fs::symlink_status(p).permissions() & fs::perms::mask; }

// Also reads the entry itself. A failed lstat gives -1, so that a missing folder does not pass for
// one owned by the user.
uid_t ownerOf(const fs::path& p) {
    struct stat st {};
    return ::lstat(p.c_str(), &st) == 0 ? st.st_uid : static_cast<uid_t>(-1);
}

// Lets every permission bit through while a test runs.
class OpenUmask {
public:
    // umask returns the former value while setting the new one, and the destructor puts it back.
    // The mask belongs to the whole process, so it would otherwise reach later tests.
    OpenUmask() : saved_(::umask(0)) {}
    ~OpenUmask() { ::umask(saved_); }
    OpenUmask(const OpenUmask&) = delete;
    OpenUmask& operator=(const OpenUmask&) = delete;

private:
    mode_t saved_;
};

// Runs with TMPDIR unset and the cache folder inside the test root, under an open umask. A folder
// can then only be owner-only if the code that makes it asks for that.
class TempFolder : public testsupport::HermeticTest {
protected:
    TempFolder() {
        env_.unset("TMPDIR");
        env_.set("XDG_CACHE_HOME", cache_.string());
    }
    // Asks for the same folder through the older call, where 0 means success. The word "failed"
    // keeps a refusal apart from an empty path.
    std::wstring known() {
        std::wstring path;
        return kesta::vor::internal::GetTempFolder(path) == 0 ? path : L"failed";
    }
    testsupport::ScopedEnv env_;
    const fs::path cache_ = root_.path() / "cache";
    const fs::path own_ = cache_ / "tevlib" / "tmp";
    // The last member, so the base class has made the test root before the umask opens, and the
    // umask is put back before the other members go.
    OpenUmask umask_;
};

TEST_F(TempFolder, WithoutTmpdirItIsAnOwnerOnlyFolderOfTheUsersCache) {
    EXPECT_EQ(platform::tempFolder(), own_);
    // The older call ends the path with a slash; tempFolder does not.
    EXPECT_EQ(known(), own_.wstring() + L"/");
    // None of the three levels existed before, so each was made by the call. With a umask of 0, a
    // plain mkdir with mode 0777 would leave them open to everyone.
    for (const fs::path& folder : {cache_, cache_ / "tevlib", own_}) {
        SCOPED_TRACE(folder.string());
        EXPECT_EQ(modeOf(folder), fs::perms::owner_all);
        EXPECT_EQ(ownerOf(folder), ::geteuid());
    }
    // Without the variable the cache is .cache in the home folder, which lies inside the test root
    // here.
    env_.unset("XDG_CACHE_HOME");
    EXPECT_EQ(platform::tempFolder(), root_.path() / "home" / ".cache" / "tevlib" / "tmp");
    // What the user sets is the user's choice.
    env_.set("TMPDIR", root_.temp().string());
    EXPECT_EQ(platform::tempFolder(), root_.temp());
}

TEST_F(TempFolder, AFolderThatFailsItsCheckIsNotUsed) {
    // Each case puts something unsuitable where the temp folder would be, before the library first
    // looks there.
    struct Case {
        const char* name;
        void (*make)(const fs::path& own, const fs::path& root);
    };
    const Case cases[] = {
        {"open to others", [](const fs::path& own, const fs::path&) {
             fs::create_directories(own);
             // The mode becomes 0701: a single bit for others is enough to have the folder
             // refused.
             fs::permissions(own, fs::perms::owner_all | fs::perms::others_exec);
         }},
        {"open to the group", [](const fs::path& own, const fs::path&) {
             fs::create_directories(own);
             // 0740, likewise one bit more than owner-only.
             fs::permissions(own, fs::perms::owner_all | fs::perms::group_read);
         }},
        {"a link to a private folder", [](const fs::path& own, const fs::path& root) {
             // The target has the right mode and owner, so the link itself is the only thing left
             // to object to.
             fs::create_directories(root / "elsewhere");
             fs::permissions(root / "elsewhere", fs::perms::owner_all);
             fs::create_directories(own.parent_path());
             fs::create_directory_symlink(root / "elsewhere", own);
         }},
        {"a file", [](const fs::path& own, const fs::path&) { testsupport::writeFile(own, ""); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh root for each case, as the entry made by the case before would still stand in
        // the way. The settings below take the place of the fixture's.
        testsupport::TestRoot root;
        testsupport::ScopedEnv env;
        env.unset("TMPDIR");
        env.set("XDG_CACHE_HOME", (root.path() / "cache").string());
        const fs::path own = root.path() / "cache" / "tevlib" / "tmp";
        c.make(own, root.path());
        // An empty path is how tempFolder says that there is no usable folder. Joined with a file
        // name it would give a relative path, which is why the working folder is checked below.
        EXPECT_EQ(platform::tempFolder(), fs::path());
        EXPECT_EQ(known(), L"failed");
        // The logs are then not written anywhere, not in the working folder either.
        const fs::path work = root.path() / "work";
        fs::create_directories(work);
        const fs::path saved = fs::current_path();
        // The working folder belongs to the process. It is changed only while the loggers run and
        // set back before the root of this case goes away.
        fs::current_path(work);
        kesta::vor::internal::LogTargetDefault vor;
        EXPECT_FALSE(vor.SetLogFile(L"VORClient_default.log"));
        emra::LogTargetDefault legacy;
        EXPECT_FALSE(legacy.setLogFile());
        fs::current_path(saved);
        EXPECT_TRUE(fs::is_empty(work));
        std::wstring document;
        // The writers of documents fail too, one by returning false and the other by returning an
        // empty path.
        EXPECT_FALSE(TEVLibHelper().writeXmlInTempLocationWithRandomName(L"<a/>", document));
        EXPECT_EQ(kesta::vor::internal::VoruCommands().WriteXMLDataToFile("<a/>"), "");
    }
}

TEST_F(TempFolder, AnotherUsersFolderIsNotUsed) {
    if (::geteuid() != 0) GTEST_SKIP() << "only an administrator can give a folder away";
    fs::create_directories(own_);
    // Owner-only before it is given away, so that the owner is the only thing wrong with it.
    fs::permissions(own_, fs::perms::owner_all);
    ASSERT_EQ(::chown(own_.c_str(), 65534, 65534), 0);
    EXPECT_EQ(platform::tempFolder(), fs::path());
    EXPECT_EQ(known(), L"failed");
}

// TMPDIR names a folder that is not there yet: each writer creates it, and
// its parents, owner-only although the umask lets everything through.
TEST_F(TempFolder, FoldersMadeForTheUserAreOwnerOnly) {
    struct Case {
        const char* name;
        // Runs one writer and answers whether it succeeded. The lambdas capture nothing, which
        // lets them convert to a plain function pointer.
        bool (*write)();
    };
    const Case cases[] = {
        {"current log", [] { return kesta::vor::internal::LogTargetDefault().SetLogFile(L"VORClient_default.log"); }},
        {"legacy log", [] { return emra::LogTargetDefault().setLogFile(); }},
        {"helper document", [] { return !kesta::vor::internal::VoruCommands().WriteXMLDataToFile("<a/>").empty(); }},
        {"legacy helper document", [] {
             std::wstring path;
             return TEVLibHelper().writeXmlInTempLocationWithRandomName(L"<a/>", path);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path top = root_.path() / c.name;
        // Each case has a top folder named after it, such as "current log/deeper/tmp", so no
        // writer finds folders that an earlier one has made.
        env_.set("TMPDIR", (top / "deeper" / "tmp").string());
        ASSERT_TRUE(c.write());
        // All three levels are checked, because creating parents in one go can give them another
        // mode than the last folder.
        for (const fs::path& folder : {top, top / "deeper", top / "deeper" / "tmp"}) {
            SCOPED_TRACE(folder.string());
            EXPECT_EQ(modeOf(folder), fs::perms::owner_all);
        }
    }
}

}  // namespace
