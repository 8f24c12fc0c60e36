#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include "platform/trusted_files.h"
#include "support/test_root.h"

namespace {

namespace fs = std::filesystem;
using fs::perms;
using ::testing::HasSubstr;

constexpr perms kFolder = perms::owner_all | perms::group_read | perms::group_exec | perms::others_read |
                          perms::others_exec;                                            // 0755
constexpr perms kFile = perms::owner_read | perms::owner_write | perms::group_read | perms::others_read;  // 0644

// `name` under the root in a folder of the given mode, the file of the given mode.
fs::path place(const fs::path& root, const char* name, perms folderMode, perms fileMode) {
    const fs::path folder = root / name;
    fs::create_directories(folder);
    fs::permissions(folder, folderMode);
    const fs::path file = folder / "tevlib.conf";
    testsupport::writeFile(file, "x=1\n");
    fs::permissions(file, fileMode);
    return file;
}

class TrustedFiles : public testsupport::HermeticTest {};

TEST_F(TrustedFiles, AFileAndFoldersOnlyTheUserCanWriteAreTrusted) {
    // The root itself lies in the shared, sticky /tmp: safe above a folder of our own.
    const fs::path file = place(root_.path(), "own", kFolder, kFile);
    EXPECT_EQ(platform::untrustedBecause(file), std::nullopt);
    const fs::path link = root_.path() / "own" / "link.conf";
    fs::create_symlink(file, link);
    EXPECT_EQ(platform::untrustedBecause(link), std::nullopt);
    // Below a sticky folder that others can write, inside a folder of our own.
    const fs::path sticky = root_.path() / "sticky";
    fs::create_directories(sticky / "mine");
    fs::permissions(sticky, perms::all | perms::sticky_bit);
    const fs::path deep = place(sticky, "mine", kFolder, kFile);
    EXPECT_EQ(platform::untrustedBecause(deep), std::nullopt);
}

TEST_F(TrustedFiles, AnythingOthersCouldReplaceIsNot) {
    struct Case {
        const char* name;
        perms folder, file;
        const char* why;
    };
    const Case cases[] = {
        {"file writable by others", kFolder, kFile | perms::others_write, "tevlib.conf is writable by group or others"},
        {"file writable by the group", kFolder, kFile | perms::group_write, "is writable by group or others"},
        {"folder writable by others", perms::all, kFile, "is writable by group or others"},
        {"folder writable by the group", kFolder | perms::group_write, kFile, "is writable by group or others"},
        // Others may not replace the file in a sticky folder, but may plant it there.
        {"file right in a sticky folder", perms::all | perms::sticky_bit, kFile, "is writable by group or others"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path file = place(root_.path(), c.name, c.folder, c.file);
        const auto why = platform::untrustedBecause(file);
        ASSERT_TRUE(why.has_value());
        EXPECT_THAT(*why, HasSubstr(c.why));
    }
}

TEST_F(TrustedFiles, LinksAreCheckedWhereTheyLieAndWhereTheyLead) {
    const fs::path good = place(root_.path(), "good", kFolder, kFile);
    const fs::path bad = place(root_.path(), "bad", perms::all, kFile);
    const fs::path ownFolder = root_.path() / "good";
    // A link in a folder of our own to a file others could replace.
    fs::create_symlink(bad, ownFolder / "to-bad.conf");
    EXPECT_THAT(platform::untrustedBecause(ownFolder / "to-bad.conf").value_or(""), HasSubstr("bad"));
    // A link others could replace, to a file of our own.
    fs::create_symlink(good, root_.path() / "bad" / "to-good.conf");
    EXPECT_TRUE(platform::untrustedBecause(root_.path() / "bad" / "to-good.conf"));
    // A folder on the way that is a link to a folder others can write.
    fs::create_directory_symlink(root_.path() / "bad", ownFolder / "linked");
    EXPECT_TRUE(platform::untrustedBecause(ownFolder / "linked" / "tevlib.conf"));
    EXPECT_TRUE(platform::untrustedBecause(root_.path() / "missing.conf"));
    EXPECT_THAT(platform::untrustedBecause(ownFolder).value_or(""), HasSubstr("is not a regular file"));
}

TEST_F(TrustedFiles, AFileOrFolderOfAnotherUserIsNot) {
    if (::geteuid() != 0) GTEST_SKIP() << "only an administrator can give a file away";
    constexpr uid_t kNobody = 65534;
    const fs::path file = place(root_.path(), "given", kFolder, kFile);
    ASSERT_EQ(::chown(file.c_str(), kNobody, kNobody), 0);
    EXPECT_THAT(platform::untrustedBecause(file).value_or(""), HasSubstr("is owned by another user"));
    const fs::path inForeignFolder = place(root_.path(), "foreign", kFolder, kFile);
    ASSERT_EQ(::chown(inForeignFolder.parent_path().c_str(), kNobody, kNobody), 0);
    EXPECT_THAT(platform::untrustedBecause(inForeignFolder).value_or(""), HasSubstr("foreign is owned by another user"));
}

// The kernel follows a link before the ".." after it: so does the check, and
// the path it hands back for opening is the one it checked.
TEST_F(TrustedFiles, DotDotAfterALinkGoesUpFromWhereTheLinkLed) {
    const fs::path cfg = place(root_.path(), "cfg", kFolder, kFile);  // the user's own, where the text points
    const fs::path shared = root_.path() / "shared";
    fs::create_directories(shared / "inner");
    testsupport::writeFile(shared / "tevlib.conf", "planted=1\n");
    fs::permissions(shared, perms::all);
    fs::create_directory_symlink(shared / "inner", cfg.parent_path() / "lnk");
    fs::path resolved = "stale";
    EXPECT_THAT(platform::untrustedBecause(cfg.parent_path() / "lnk" / ".." / "tevlib.conf", resolved).value_or(""),
                HasSubstr("shared is writable by group or others"));
    EXPECT_EQ(resolved, fs::path());

    const fs::path good = place(root_.path(), "good", kFolder, kFile);
    fs::create_directories(good.parent_path() / "inner");
    fs::create_directory_symlink(good.parent_path() / "inner", cfg.parent_path() / "to-good");
    EXPECT_EQ(platform::untrustedBecause(cfg.parent_path() / "to-good" / ".." / "tevlib.conf", resolved),
              std::nullopt);
    EXPECT_EQ(resolved, fs::canonical(good));
}

}  // namespace
