#include <gtest/gtest.h>

#include <cerrno>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/credential_store.h"
#include "platform/errors.h"
#include "platform/file.h"
#include "platform/paths.h"
#include "platform/unix/syscalls.h"
#include "platform/user_protection.h"
#include "support/scoped_env.h"
#include "support/test_root.h"

namespace {

namespace fs = std::filesystem;
using platform::File;
using platform::FileAccess;
using platform::FileDisposition;

class PlatformFile : public testsupport::HermeticTest {
protected:
    // Undoes a write function swapped into sysCalls(). As a destructor it also runs when an ASSERT
    // ended the test early; otherwise later tests in this process would write through the swapped
    // function.
    ~PlatformFile() override { platform::unix_sys::resetSysCalls(); }
    // Just a path: nothing exists there until a test creates it.
    std::filesystem::path file_ = root_.temp() / "f.bin";
};

TEST_F(PlatformFile, DispositionsBehaveAsNamed) {
    EXPECT_FALSE(File::open(file_, FileAccess::write, FileDisposition::openExisting).valid());
    EXPECT_EQ(platform::lastError(), platform::kErrorFileNotFound);
    {
        // The block closes f before the next step opens or reads the same file. The steps build on
        // each other, so their order matters.
        File f = File::open(file_, FileAccess::write, FileDisposition::createNew);
        ASSERT_TRUE(f.valid());
        EXPECT_TRUE(f.writeAll("abcdef", 6));
    }
    EXPECT_FALSE(File::open(file_, FileAccess::write, FileDisposition::createNew).valid());
    EXPECT_EQ(platform::lastError(), platform::kErrorFileExists);
    {
        File f = File::open(file_, FileAccess::readWrite, FileDisposition::openAlways);
        EXPECT_EQ(f.size(), 6u);
        // openAlways kept the 6 bytes, so the position has to move to the end first: 6 old bytes
        // plus "gh" give the 8 of "abcdefgh".
        ASSERT_TRUE(f.seekToEnd());
        EXPECT_TRUE(f.writeAll("gh", 2));
    }
    EXPECT_EQ(testsupport::readFile(file_), "abcdefgh");
    EXPECT_TRUE(File::open(file_, FileAccess::write, FileDisposition::truncateExisting).valid());
    EXPECT_EQ(testsupport::readFile(file_), "");
}

TEST_F(PlatformFile, AShortWriteIsAFailure) {
    File f = File::open(file_, FileAccess::write, FileDisposition::openAlways);
    ASSERT_TRUE(f.valid());
    // The disk fills after three bytes.
    platform::unix_sys::sysCalls().write = [](int fd, const void* buf, size_t n) -> ssize_t {
        static int calls = 0;
        // writeAll asks for 6 bytes and gets 3, so it has to call again for the rest; that second
        // call fails with ENOSPC. The result must be false although "abc" did reach the file.
        if (calls++ == 0) return ::write(fd, buf, n < 3 ? n : 3);
        errno = ENOSPC;
        return -1;
    };
    EXPECT_FALSE(f.writeAll("abcdef", 6));
    EXPECT_EQ(platform::lastError(), platform::kErrorDiskFull);
}

TEST_F(PlatformFile, NoReplaceRenameRefusesAnExistingTarget) {
    testsupport::writeFile(file_, "a");
    testsupport::writeFile(root_.temp() / "g.bin", "b");
    EXPECT_FALSE(platform::moveFileNoReplace(file_, root_.temp() / "g.bin"));
    EXPECT_EQ(platform::lastError(), platform::kErrorAlreadyExists);
    EXPECT_EQ(testsupport::readFile(root_.temp() / "g.bin"), "b");
    // The refused move must have left its source in place, or this one would have nothing to move.
    EXPECT_TRUE(platform::moveFileNoReplace(file_, root_.temp() / "h.bin"));
    EXPECT_EQ(testsupport::readFile(root_.temp() / "h.bin"), "a");
}

TEST_F(PlatformFile, FoldersFollowTheEnvironment) {
    EXPECT_EQ(platform::tempFolder(), root_.temp());
    EXPECT_EQ(platform::roamingAppDataFolder(), root_.path() / "data");
    EXPECT_EQ(platform::commonProgramFilesX86Folder(), root_.path() / "machine" / "CommonFilesX86");
    EXPECT_EQ(platform::programDataFolder(), root_.path() / "machine" / "ProgramData");
}

// The store's and the key's paths are kept between calls: each change of the
// variables that place the folder must still move them, HOME's too.
TEST_F(PlatformFile, KeptFilesFollowAChangedEnvironment) {
    struct Step {
        std::optional<std::string> dataHome;
        std::optional<std::string> home;
        fs::path folder;  // empty: the user database's home folder
    };
    const fs::path r = root_.path();
    // The rows run in order, and neighbours expect different folders, so a path kept from the row
    // before fails. Rows 1 and 2 differ in XDG_DATA_HOME alone, rows 3 and 4 in HOME alone; row 6
    // returns to the values of row 1.
    const Step steps[] = {
        {(r / "a").string(), (r / "h1").string(), r / "a"},
        {(r / "b").string(), (r / "h1").string(), r / "b"},
        {std::nullopt, (r / "h1").string(), r / "h1" / ".local" / "share"},
        {std::nullopt, (r / "h2").string(), r / "h2" / ".local" / "share"},
        {"", (r / "h1").string(), r / "h1" / ".local" / "share"},
        {(r / "a").string(), (r / "h1").string(), r / "a"},
        {std::nullopt, std::nullopt, {}},
        {std::nullopt, (r / "h2").string(), r / "h2" / ".local" / "share"},
    };
    testsupport::ScopedEnv env;
    for (const Step& step : steps) {
        env.set("XDG_DATA_HOME", step.dataHome);
        env.set("HOME", step.home);
        // With both variables unset the folder depends on the account running the test, so the
        // expected value is asked for instead of written down.
        const fs::path folder = step.folder.empty() ? platform::roamingAppDataFolder() : step.folder;
        SCOPED_TRACE(folder.string());
        EXPECT_EQ(platform::userCredentialStorePath(), folder / "tevlib" / "credentials.db");
        EXPECT_EQ(platform::userProtectionKeyFile(), folder / "tevlib" / "user.key");
    }
}

TEST_F(PlatformFile, WritesNeverGoThroughALink) {
    const fs::path outside = root_.path() / "precious";
    testsupport::writeFile(outside, "precious data");
    fs::create_symlink(outside, file_);
    struct Case {
        FileAccess access;
        FileDisposition disposition;
        platform::ErrorCode error;
    };
    // createNew has its own error because the link itself already counts as an existing entry; the
    // other dispositions would open what it points to and are denied.
    for (const Case c : {Case{FileAccess::write, FileDisposition::openExisting, platform::kErrorAccessDenied},
                         Case{FileAccess::write, FileDisposition::openAlways, platform::kErrorAccessDenied},
                         Case{FileAccess::write, FileDisposition::truncateExisting, platform::kErrorAccessDenied},
                         Case{FileAccess::readWrite, FileDisposition::openAlways, platform::kErrorAccessDenied},
                         Case{FileAccess::write, FileDisposition::createNew, platform::kErrorFileExists}}) {
        SCOPED_TRACE(static_cast<int>(c.disposition));
        File f = File::open(file_, c.access, c.disposition);
        EXPECT_FALSE(f.valid());
        EXPECT_EQ(platform::lastError(), c.error);
        EXPECT_FALSE(f.writeAll("planted", 7));
    }
    // Also catches a truncation through the link, which would empty the target without a single
    // write.
    EXPECT_EQ(testsupport::readFile(outside), "precious data");
    // Reading may follow it.
    EXPECT_TRUE(File::open(file_, FileAccess::read, FileDisposition::openExisting).valid());
}

// Where the kernel lets anyone link to a file they cannot write, a second
// name planted in our folder would carry what we write into their file.
TEST_F(PlatformFile, AFileWithASecondLinkIsNeverWritten) {
    const fs::path outside = root_.path() / "theirs";
    testsupport::writeFile(outside, "their data");
    fs::create_hard_link(outside, file_);
    struct Case {
        FileAccess access;
        FileDisposition disposition;
    };
    for (const Case c : {Case{FileAccess::write, FileDisposition::openExisting},
                         Case{FileAccess::write, FileDisposition::openAlways},
                         Case{FileAccess::write, FileDisposition::truncateExisting},
                         Case{FileAccess::append, FileDisposition::openAlways},
                         Case{FileAccess::readWrite, FileDisposition::openAlways}}) {
        SCOPED_TRACE(static_cast<int>(c.access) * 10 + static_cast<int>(c.disposition));
        File f = File::open(file_, c.access, c.disposition);
        EXPECT_FALSE(f.valid());
        EXPECT_EQ(platform::lastError(), platform::kErrorAccessDenied);
        EXPECT_FALSE(f.writeAll("planted", 7));
    }
    EXPECT_EQ(testsupport::readFile(outside), "their data");
    EXPECT_TRUE(File::open(file_, FileAccess::read, FileDisposition::openExisting).valid());
    // With its one name again it is ours to write.
    fs::remove(outside);
    EXPECT_TRUE(File::open(file_, FileAccess::append, FileDisposition::openAlways).valid());
}

TEST_F(PlatformFile, OnlyARegularFileIsWritten) {
    ASSERT_EQ(::mkfifo(file_.c_str(), 0600), 0);
    // No reader: an open that waited for one would never return.
    EXPECT_FALSE(File::open(file_, FileAccess::write, FileDisposition::openAlways).valid());
    EXPECT_FALSE(File::open(root_.temp(), FileAccess::write, FileDisposition::openExisting).valid());
}

TEST_F(PlatformFile, AnotherUsersFileIsNeverWritten) {
    if (::geteuid() != 0) GTEST_SKIP() << "only an administrator can give a file away";
    testsupport::writeFile(file_, "theirs");
    // Everyone may write by the mode bits, so a refusal can come only from the check of the owner.
    fs::permissions(file_, fs::perms::all);
    ASSERT_EQ(::chown(file_.c_str(), 65534, 65534), 0);
    // createNew is left out: it fails on any existing file, whoever owns it.
    for (FileDisposition d : {FileDisposition::openExisting, FileDisposition::openAlways,
                              FileDisposition::truncateExisting}) {
        EXPECT_FALSE(File::open(file_, FileAccess::write, d).valid());
        EXPECT_EQ(platform::lastError(), platform::kErrorAccessDenied);
    }
    EXPECT_EQ(testsupport::readFile(file_), "theirs");
}

}  // namespace
