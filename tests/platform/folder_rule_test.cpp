// Every folder the library keeps things in or reads from is used only while
// it and every folder above it belong to root or the user and nobody else can
// write them, so nobody else can swap it for a folder of theirs; where the
// first choice fails the next is taken, and with none the library goes on
// without that folder.
#include <gtest/gtest.h>

#include <chrono>
#include <fcntl.h>
#include <set>
#include <signal.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include "core/environment.h"
#include "logging/log_target_default.h"
#include "logging/vor_log_target_default.h"
#include "platform/credential_store.h"
#include "platform/named_sync.h"
#include "platform/paths.h"
#include "platform/user_protection.h"
#include "platform/whole_file.h"
#include "storage/vdi_file.h"
#include "storage/voru_document_file.h"
#include "support/another_user.h"
#include "support/made_group.h"
#include "support/scoped_env.h"
#include "support/test_root.h"
#include "support/unique_fd.h"

namespace {

namespace fs = std::filesystem;
using fs::perms;

const std::string kUid = std::to_string(::getuid());

std::set<std::string> namesIn(const fs::path& folder) {
    std::set<std::string> names;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(folder, ec)) names.insert(entry.path().filename().string());
    return names;
}

// One of the library's folders, placed by `variable` naming `place`.
struct FolderKind {
    const char* name;
    const char* variable;
    fs::path (*first)(const fs::path& place);  // the folder used while it holds
    fs::path (*next)(const fs::path& root);    // the one taken when it fails; empty: none
    fs::path (*used)();                        // the folder the library uses now; empty: none
};

fs::path cacheOf(const fs::path& root) { return root / "cache"; }

const FolderKind kKinds[] = {
    {"temp folder", "TMPDIR", [](const fs::path& place) { return place; },
     [](const fs::path& root) { return cacheOf(root) / "tevlib" / "tmp"; }, [] { return platform::tempFolder(); }},
    {"named objects", "XDG_RUNTIME_DIR", [](const fs::path& place) { return place / ("tevlib-named-" + kUid); },
     [](const fs::path& root) { return root / "tmp" / ("tevlib-named-" + kUid); },
     [] { return platform::userNamedObjectFolder(); }},
    {"temp folder in the cache folder", "XDG_CACHE_HOME",
     [](const fs::path& place) { return place / "tevlib" / "tmp"; }, [](const fs::path&) { return fs::path(); },
     [] { return platform::tempFolder(); }},
    {"credential store and key", "XDG_DATA_HOME", [](const fs::path& place) { return place / "tevlib"; },
     [](const fs::path&) { return fs::path(); },
     [] {
         const auto store = platform::CredentialStore::openUser();
         const auto sealed = platform::protectForUser("secret", "entropy");
         const bool keyMade = fs::is_regular_file(platform::userProtectionKeyFile());
         if (store && sealed && keyMade) return platform::userCredentialStorePath().parent_path();
         if (!store && !sealed && !keyMade) return fs::path();
         return fs::path("the store and the key disagree");
     }},
    {"encrypted principal file", "XDG_DATA_HOME", [](const fs::path& place) { return place / "KESTA"; },
     [](const fs::path&) { return fs::path(); },
     [] {
         const std::wstring file = kesta::vor::internal::GetVDIStoragePath(L"Kesta User Info");
         return kesta::vor::internal::EnsureVDIStorageFolder(file) ? fs::path(file).parent_path() : fs::path();
     }},
    {"machine-wide named objects", "TEVLIB_MACHINE_ROOT", [](const fs::path& place) { return place / "named"; },
     [](const fs::path&) { return fs::path(); },
     [] {
         const bool made = platform::NamedMutex::create(L"Global\\Probe") != nullptr;
         const fs::path folder = platform::machineNamedObjectFolder();
         return made && fs::is_regular_file(folder / "Probe.lock") ? folder : fs::path();
     }},
};

// The groups the administrator's rows give folders to.
struct Groups {
    gid_t ownerOnly = static_cast<gid_t>(-1);  // the user's private group
    gid_t shared = static_cast<gid_t>(-1);     // holds another user too
};

enum class Choice { first, next };

// How the folder `place`, in `parent`, is set up before the library looks.
struct SetUp {
    const char* name;
    bool needsAdministrator;
    Choice expected;
    void (*make)(const fs::path& parent, const fs::path& place, const Groups& groups);
};

void ownFolder(const fs::path& p, perms mode) {
    fs::create_directories(p);
    fs::permissions(p, mode);
}

const SetUp kSetUps[] = {
    {"a parent of 0777 without the sticky bit", false, Choice::next,
     [](const fs::path& parent, const fs::path& place, const Groups&) {
         ownFolder(place, perms::owner_all);
         fs::permissions(parent, perms::all);
     }},
    {"a sticky parent", false, Choice::first,
     [](const fs::path& parent, const fs::path& place, const Groups&) {
         ownFolder(place, perms::owner_all);
         fs::permissions(parent, perms::all | perms::sticky_bit);
     }},
    {"a link in the folder's place, to a folder of the user's", false, Choice::next,
     [](const fs::path& parent, const fs::path& place, const Groups&) {
         ownFolder(parent.parent_path() / "elsewhere", perms::owner_all);
         fs::permissions(parent, perms::all | perms::sticky_bit);
         fs::create_directory_symlink(parent.parent_path() / "elsewhere", place);
         testsupport::giveToOtherUser(place);
     }},
    {"a group-writable parent whose group holds another user", true, Choice::next,
     [](const fs::path& parent, const fs::path& place, const Groups& groups) {
         ownFolder(place, perms::owner_all);
         fs::permissions(parent, perms::owner_all | perms::group_all | perms::others_read | perms::others_exec);
         ASSERT_EQ(::lchown(parent.c_str(), static_cast<uid_t>(-1), groups.shared), 0);
     }},
    {"a parent of 0775 of the user's private group", true, Choice::first,
     [](const fs::path& parent, const fs::path& place, const Groups& groups) {
         ownFolder(place, perms::owner_all);
         fs::permissions(parent, perms::owner_all | perms::group_all | perms::others_read | perms::others_exec);
         ASSERT_EQ(::lchown(parent.c_str(), static_cast<uid_t>(-1), groups.ownerOnly), 0);
     }},
    {"another user's folder in its place", true, Choice::next,
     [](const fs::path& parent, const fs::path& place, const Groups&) {
         ownFolder(place, perms::all);
         ASSERT_TRUE(testsupport::giveToOtherUser(place));
         fs::permissions(parent, perms::all | perms::sticky_bit);
     }},
};

void checkSetUps(bool administrator, const Groups& groups) {
    for (const SetUp& setUp : kSetUps) {
        if (setUp.needsAdministrator != administrator) continue;
        for (const FolderKind& kind : kKinds) {
            SCOPED_TRACE(std::string(kind.name) + ", " + setUp.name);
            testsupport::TestRoot root;
            testsupport::ScopedEnv env;
            env.set("XDG_CACHE_HOME", cacheOf(root.path()).string());
            if (std::string(kind.variable) == "XDG_CACHE_HOME") env.unset("TMPDIR");
            const fs::path parent = root.path() / "parent";
            const fs::path place = parent / "place";
            fs::create_directories(parent);
            setUp.make(parent, place, groups);
            env.set(kind.variable, place.string());
            const auto before = namesIn(place);

            const fs::path expected = setUp.expected == Choice::first ? kind.first(place) : kind.next(root.path());
            EXPECT_EQ(kind.used(), expected);
            // Nothing made or left where the folder was refused.
            if (setUp.expected == Choice::next) {
                EXPECT_EQ(namesIn(place), before);
                EXPECT_TRUE(namesIn(root.path() / "elsewhere").empty());
            }
        }
    }
}

TEST(FolderRule, EachFolderIsUsedOnlyWhereNobodyElseCanSwapIt) { checkSetUps(false, Groups{}); }

TEST(FolderRule, GroupsAndAnotherUsersFoldersCountAsTheRuleSays) {
    if (::geteuid() != 0) GTEST_SKIP() << "only an administrator can make groups and give folders away";
    testsupport::MadeGroup ownerOnly({testsupport::accountName(::geteuid())});
    testsupport::MadeGroup shared(
        {testsupport::accountName(::geteuid()), testsupport::accountName(testsupport::kOtherUser)});
    ASSERT_TRUE(ownerOnly.valid() && shared.valid());
    checkSetUps(true, Groups{ownerOnly.gid(), shared.gid()});
}

// In a shared TMPDIR another user made `tevlib-<uid>` first, open to all, with
// an environment override in it: the cache folder is used instead.
TEST(FolderRule, ATevlibFolderAnotherUserTookIsPassedOver) {
    if (::geteuid() != 0) GTEST_SKIP() << "only an administrator can give a folder away";
    testsupport::TestRoot root;
    testsupport::ScopedEnv env;
    env.set("XDG_CACHE_HOME", cacheOf(root.path()).string());
    const fs::path shared = root.path() / "shared";
    ownFolder(shared, perms::all | perms::sticky_bit);
    env.set("TMPDIR", shared.string());
    const fs::path taken = shared / ("tevlib-" + kUid);
    ownFolder(taken, perms::all);
    testsupport::writeFile(taken / "VOR_ENVIRONMENT", "STAGE\n");
    ASSERT_TRUE(testsupport::giveToOtherUser(taken / "VOR_ENVIRONMENT"));
    ASSERT_TRUE(testsupport::giveToOtherUser(taken));

    EXPECT_EQ(platform::tempFolder(), cacheOf(root.path()) / "tevlib" / "tmp");
    kesta::vor::internal::Environment environment = kesta::vor::internal::kEnvironmentProduction;
    EXPECT_FALSE(kesta::vor::internal::GetEnvironment(environment));
    EXPECT_EQ(environment, kesta::vor::internal::kEnvironmentProduction);
    EXPECT_EQ(namesIn(taken), std::set<std::string>{"VOR_ENVIRONMENT"});
}

// The sweep of abandoned files removes names only inside the folder it
// checked: a link in that folder's place, to another folder of the user's,
// is not followed.
TEST(FolderRule, TheSweepFollowsNoLinkInTheFoldersPlace) {
    testsupport::TestRoot root;
    const fs::path other = root.path() / "other";
    ownFolder(other, perms::owner_all);
    const fs::path part = other / "doc.xml.0123456789abcdef.part";
    testsupport::writeFile(part, "x");
    const auto old = fs::file_time_type::clock::now() - std::chrono::hours(48);
    fs::last_write_time(part, old);
    const fs::path link = root.path() / "swept";
    fs::create_directory_symlink(other, link);
    platform::removeFilesUnchangedFor(link, std::chrono::seconds(60), [](std::string_view) { return true; });
    EXPECT_TRUE(fs::exists(part));
    // The folder itself is swept.
    platform::removeFilesUnchangedFor(other, std::chrono::seconds(60), [](std::string_view) { return true; });
    EXPECT_FALSE(fs::exists(part));
}

// A child that, as the other user, swaps `a` and `b` in `parent` (a folder it
// may write) over and over until it is ended.
class FolderSwapper {
public:
    FolderSwapper(const fs::path& parent, const char* a, const char* b) {
        if (!child_.start()) return;
        // Opened first: the test's root is closed to the other user.
        const int dir = ::open(parent.c_str(), O_RDONLY | O_DIRECTORY);
        if (dir < 0 || ::setgid(testsupport::kOtherUser) != 0 || ::setuid(testsupport::kOtherUser) != 0) ::_exit(2);
        // A short pause between swaps leaves the folder's lock to the user now and then.
        const timespec pause{0, 20000};
        for (;;) {
            ::renameat2(dir, a, dir, b, RENAME_EXCHANGE);
            ::nanosleep(&pause, nullptr);
        }
    }
    bool running() const { return child_.started(); }

private:
    testsupport::ForkedChild child_;
};

// A folder of the user's the library once used sits in a folder every user may
// rename in, without the sticky bit: TMPDIR itself in a parent of 0777, or
// `tevlib-<uid>` in a TMPDIR of 0777. The other user swaps it with a folder of
// theirs holding an environment override while the victim logs, writes helper
// documents and part files and takes named objects, for a fixed number of
// rounds.
TEST(FolderRule, AFolderSwappedWhileASessionRunsHoldsNothingOfTheUsers) {
    if (::geteuid() != 0) GTEST_SKIP() << "only an administrator can play another user";
    struct Swap {
        const char* name;
        const char* tmpdir;   // below the root
        const char* swapped;  // the user's folder, in the folder everyone may rename in
    };
    const std::string ownName = "tevlib-" + kUid;
    const Swap swaps[] = {
        {"TMPDIR in a parent of 0777", "parent/tmp", "tmp"},
        {"tevlib-<uid> in a TMPDIR of 0777", "parent", ownName.c_str()},
    };
    for (const Swap& swap : swaps) {
        SCOPED_TRACE(swap.name);
        testsupport::TestRoot root;
        testsupport::ScopedEnv env;
        const fs::path cache = cacheOf(root.path());
        env.set("XDG_CACHE_HOME", cache.string());
        env.unset("XDG_RUNTIME_DIR");
        const fs::path parent = root.path() / "parent";
        ownFolder(parent / swap.swapped, perms::owner_all);
        fs::permissions(parent, perms::all);
        const fs::path theirs = parent / "theirs";
        ownFolder(theirs, perms::all);
        testsupport::writeFile(theirs / "VOR_ENVIRONMENT", "STAGE\n");
        fs::permissions(theirs / "VOR_ENVIRONMENT", perms::all);
        ASSERT_TRUE(testsupport::giveToOtherUser(theirs / "VOR_ENVIRONMENT"));
        ASSERT_TRUE(testsupport::giveToOtherUser(theirs));
        env.set("TMPDIR", (root.path() / swap.tmpdir).string());

        const fs::path own = cache / "tevlib" / "tmp";
        {
            FolderSwapper swapper(parent, swap.swapped, "theirs");
            ASSERT_TRUE(swapper.running());
            // The swaps have begun: the other user's folder has been seen in the user's place.
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
            struct stat seen {};
            while ((::lstat((parent / swap.swapped).c_str(), &seen) != 0 || seen.st_uid != testsupport::kOtherUser) &&
                   std::chrono::steady_clock::now() < deadline) {
            }
            ASSERT_EQ(seen.st_uid, testsupport::kOtherUser);
            constexpr int kRounds = 200;
            int staging = 0;
            for (int round = 0; round < kRounds; ++round) {
                ASSERT_EQ(platform::tempFolder(), own);
                kesta::vor::internal::Environment environment = kesta::vor::internal::kEnvironmentProduction;
                if (kesta::vor::internal::GetEnvironment(environment) &&
                    environment != kesta::vor::internal::kEnvironmentProduction)
                    ++staging;
                emra::LogTargetDefault legacy;
                EXPECT_TRUE(legacy.setLogFile());
                kesta::vor::internal::LogTargetDefault current;
                EXPECT_TRUE(current.SetLogFile(L"VORClient_default.log"));
                const std::string n = std::to_string(round);
                EXPECT_TRUE(kesta::vor::internal::WriteHelperDocumentFile(
                    platform::tempFolder() / ("doc-" + n + ".xml"), "<VORUInfo/>"));
                EXPECT_TRUE(platform::writeWholeFile(platform::tempFolder() / "state.bin", n,
                                                     platform::WholeFileWrite::replace));
                EXPECT_NE(platform::NamedMutex::create(L"Probe-" + std::wstring(n.begin(), n.end())), nullptr);
                platform::removeAbandonedParts(platform::tempFolder(), std::chrono::seconds(0));
            }
            EXPECT_EQ(staging, 0);
        }
        // Whichever names they hold now, the other user's folder has only what
        // they planted, and the user's own under `parent` was never used.
        for (const char* name : {swap.swapped, "theirs"}) {
            struct stat st {};
            ASSERT_EQ(::lstat((parent / name).c_str(), &st), 0);
            SCOPED_TRACE(name);
            if (st.st_uid == testsupport::kOtherUser) {
                EXPECT_EQ(namesIn(parent / name), std::set<std::string>{"VOR_ENVIRONMENT"});
            } else {
                EXPECT_TRUE(namesIn(parent / name).empty());
            }
        }
        EXPECT_TRUE(fs::is_regular_file(own / "Zolan.log"));
        EXPECT_TRUE(fs::is_regular_file(own / "VORClient_default.log"));
        EXPECT_TRUE(fs::is_regular_file(own / "doc-199.xml"));
        EXPECT_TRUE(fs::is_regular_file(own / ("tevlib-named-" + kUid) / "Probe-199.lock"));
    }
}

}  // namespace
