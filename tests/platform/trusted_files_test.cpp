#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <chrono>
#include <cstdlib>
#include <iostream>
#include <pwd.h>
#include <thread>
#include <sys/xattr.h>
#include <unistd.h>

#include "platform/trusted_files.h"
#include "support/made_group.h"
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
        bool groupOfOthers;  // the file and its folder given to a group that holds another user
    };
    const Case cases[] = {
        {"file writable by others", kFolder, kFile | perms::others_write, "tevlib.conf is writable by group or others",
         false},
        {"file writable by the group", kFolder, kFile | perms::group_write, "is writable by group or others", true},
        {"folder writable by others", perms::all, kFile, "is writable by group or others", false},
        {"folder writable by the group", kFolder | perms::group_write, kFile, "is writable by group or others", true},
        // Others may not replace the file in a sticky folder, but may plant it there.
        {"file right in a sticky folder", perms::all | perms::sticky_bit, kFile, "is writable by group or others",
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.groupOfOthers && !testsupport::sharedGroup()) {
            std::cerr << c.name << ": not tried, " << testsupport::kNoSharedGroup << "\n";
            continue;
        }
        const fs::path file = place(root_.path(), c.name, c.folder, c.file);
        if (c.groupOfOthers) {
            ASSERT_TRUE(testsupport::giveToSharedGroup(file));
            ASSERT_TRUE(testsupport::giveToSharedGroup(file.parent_path()));
        }
        const auto why = platform::untrustedBecause(file);
        ASSERT_TRUE(why.has_value());
        EXPECT_THAT(*why, HasSubstr(c.why));
    }
}

// A user's private group (umask 002 makes their files 0664 and folders 0775)
// writes no more than the user does; a group with anyone else in it, listed or
// as their primary group, or with nobody in it, does.
TEST_F(TrustedFiles, AGroupWhoseOnlyMemberIsTheOwnerCountsAsTheOwner) {
    if (::geteuid() != 0) GTEST_SKIP() << "only an administrator can make groups and accounts";
    const std::string me = testsupport::accountName(::geteuid());
    const std::string other = testsupport::accountName(testsupport::kOtherUser);
    testsupport::MadeGroup onlyMe({me});
    testsupport::MadeGroup meAndOther({me, other});
    testsupport::MadeGroup nobodyIn;
    testsupport::MadeGroup primaryOfAnother({me});
    testsupport::MadeAccount another(primaryOfAnother);
    ASSERT_TRUE(onlyMe.valid() && meAndOther.valid() && nobodyIn.valid() && another.valid());
    struct Case {
        const char* name;
        const testsupport::MadeGroup& group;
        bool trusted;
    };
    const Case cases[] = {
        {"the owner alone", onlyMe, true},
        {"the owner and another user", meAndOther, false},
        {"the owner, and another account's primary group", primaryOfAnother, false},
        {"no member", nobodyIn, false},
    };
    for (const Case& c : cases) {
        for (const bool groupWritesFile : {true, false}) {
            SCOPED_TRACE(std::string(c.name) + (groupWritesFile ? ", file 0664" : ", folder 0775"));
            const std::string name = std::string(c.name) + (groupWritesFile ? " file" : " folder");
            const perms folderMode = groupWritesFile ? kFolder : kFolder | perms::group_write;
            const perms fileMode = groupWritesFile ? kFile | perms::group_write : kFile;
            const fs::path file = place(root_.path(), name.c_str(), folderMode, fileMode);
            ASSERT_EQ(::lchown(file.c_str(), static_cast<uid_t>(-1), c.group.gid()), 0);
            ASSERT_EQ(::lchown(file.parent_path().c_str(), static_cast<uid_t>(-1), c.group.gid()), 0);
            const auto why = platform::untrustedBecause(file);
            if (c.trusted) {
                EXPECT_EQ(why, std::nullopt);
            } else {
                EXPECT_THAT(why.value_or(""), HasSubstr("is writable by group or others"));
            }
        }
    }
}

// An access ACL that lets another user write shows in the group's bits (its
// mask): a group of the owner alone then hides a writer who is no member.
// Written as the kernel's xattr, version 2: user::, user:<other>:, group::,
// mask::, other::.
bool grantWriteByAcl(const fs::path& p, uid_t other, std::uint16_t ownerPerms) {
    struct Entry {
        std::uint16_t tag, perm;
        std::uint32_t id;
    };
    struct __attribute__((packed)) {
        std::uint32_t version;
        Entry entries[5];
    } acl = {2, {{0x01, ownerPerms, 0xFFFFFFFF}, {0x02, 7, other}, {0x04, 5, 0xFFFFFFFF}, {0x10, 7, 0xFFFFFFFF},
                 {0x20, 5, 0xFFFFFFFF}}};
    return ::setxattr(p.c_str(), "system.posix_acl_access", &acl, sizeof acl, 0) == 0;
}

TEST_F(TrustedFiles, AGroupOfTheOwnerAloneHidesNoWriterAnAclAdds) {
    if (::geteuid() != 0) GTEST_SKIP() << "only an administrator can make groups and accounts";
    const std::string me = testsupport::accountName(::geteuid());
    testsupport::MadeGroup onlyMe({me});
    ASSERT_TRUE(onlyMe.valid());
    for (const bool onFile : {true, false}) {
        SCOPED_TRACE(onFile ? "the file's ACL" : "the folder's ACL");
        const fs::path file = place(root_.path(), onFile ? "acl file" : "acl folder", kFolder, kFile);
        ASSERT_EQ(::lchown(file.c_str(), static_cast<uid_t>(-1), onlyMe.gid()), 0);
        ASSERT_EQ(::lchown(file.parent_path().c_str(), static_cast<uid_t>(-1), onlyMe.gid()), 0);
        ASSERT_EQ(platform::untrustedBecause(file), std::nullopt);
        const fs::path granted = onFile ? file : file.parent_path();
        if (!grantWriteByAcl(granted, testsupport::kOtherUser, onFile ? 6 : 7)) {
            if (errno == ENOTSUP) GTEST_SKIP() << "the file system keeps no ACL";
            FAIL() << "setxattr: " << errno;
        }
        ASSERT_TRUE((fs::status(granted).permissions() & perms::group_write) != perms::none);
        EXPECT_THAT(platform::untrustedBecause(file).value_or(""), HasSubstr("is writable by group or others"));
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

// The accounts are walked on a stream of the check's own: a host program in
// the middle of its own walk goes on where it was.
TEST_F(TrustedFiles, ACheckLeavesTheHostProgramsWalkOfTheAccountsWhereItWas) {
    const fs::path file = place(root_.path(), "group file", kFolder, kFile | perms::group_write);
    ASSERT_EQ(::lchown(file.c_str(), static_cast<uid_t>(-1), ::getegid()), 0);
    ::setpwent();
    const passwd* first = ::getpwent();
    ASSERT_NE(first, nullptr);
    const std::string firstName = first->pw_name;
    platform::untrustedBecause(file);
    const passwd* next = ::getpwent();
    ASSERT_NE(next, nullptr);
    EXPECT_NE(next->pw_name, firstName);
    ::endpwent();
}

// An answer about a group is kept only while the account files are as they
// were: a member added since counts at the next check.
TEST_F(TrustedFiles, AMemberAddedToTheOwnersGroupCountsAtTheNextCheck) {
    if (::geteuid() != 0) GTEST_SKIP() << "only an administrator can make groups and add members";
    testsupport::MadeGroup onlyMe({testsupport::accountName(::geteuid())});
    ASSERT_TRUE(onlyMe.valid());
    const fs::path file = place(root_.path(), "group file", kFolder, kFile | perms::group_write);
    ASSERT_EQ(::lchown(file.c_str(), static_cast<uid_t>(-1), onlyMe.gid()), 0);
    // An answer is kept only about files that have not changed for a second.
    std::this_thread::sleep_for(std::chrono::milliseconds(2100));
    ASSERT_EQ(platform::untrustedBecause(file), std::nullopt);
    ASSERT_EQ(std::system(("gpasswd -a " + testsupport::accountName(testsupport::kOtherUser) + " " + onlyMe.name() +
                           " >/dev/null 2>&1").c_str()),
              0);
    EXPECT_THAT(platform::untrustedBecause(file).value_or(""), HasSubstr("is writable by group or others"));
}

}  // namespace
