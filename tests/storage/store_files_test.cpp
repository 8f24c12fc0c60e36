// The stores' SQLite files (the database, its "-wal", "-shm" and "-journal")
// are used only when each is a regular file of an owner the store accepts
// with a single name: the user for the credential store, an administrator or
// the user for the machine-wide store.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "logging/legacy_logger.h"
#include "platform/credential_store.h"
#include "platform/errors.h"
#include "platform/key_value_store.h"
#include "platform/paths.h"
#include "platform/unix/syscalls.h"
#include "storage/data_storage.h"
#include "support/another_user.h"
#include "support/log_reader.h"
#include "support/scoped_env.h"
#include "support/test_root.h"
#include "support/unique_fd.h"

namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using platform::CredentialStore;
using platform::KeyValueAccess;
using platform::KeyValueStore;

constexpr char kKey[] = "SOFTWARE\\KESTA";
constexpr char kName[] = "user-specific identity";

class StoreFiles : public testsupport::HermeticTest {
protected:
    ~StoreFiles() override { platform::unix_sys::resetSysCalls(); }
    testsupport::ScopedEnv env_;
};

enum class Planted { symbolicLink, secondLink };

// A file of the user's own outside the store's folder, named at `at` too.
fs::path plant(const fs::path& at, Planted how, const fs::path& outside) {
    fs::create_directories(outside.parent_path());
    testsupport::writeFile(outside, "");
    if (how == Planted::symbolicLink) fs::create_symlink(outside, at);
    else fs::create_hard_link(outside, at);
    return outside;
}

TEST_F(StoreFiles, AStoreFileOrSideFileThatIsALinkOrHasASecondNameRefusesTheStore) {
    struct Case {
        const char* suffix;  // "" for the database itself
        Planted how;
        bool machine;        // a link in the machine store's place is checked where it leads, as today
    };
    const Case cases[] = {
        {"", Planted::symbolicLink, false}, {"", Planted::secondLink, true},
        {"-wal", Planted::symbolicLink, true}, {"-wal", Planted::secondLink, true},
        {"-shm", Planted::symbolicLink, true}, {"-shm", Planted::secondLink, true},
        {"-journal", Planted::symbolicLink, true}, {"-journal", Planted::secondLink, true},
    };
    int row = 0;
    for (const Case& c : cases) {
        const std::string name = std::string(c.suffix) + (c.how == Planted::symbolicLink ? " link" : " second name");
        SCOPED_TRACE(name);
        const fs::path folder = root_.path() / ("row" + std::to_string(++row));
        const fs::path outside = root_.path() / "elsewhere" / std::to_string(row);
        {
            const fs::path db = folder / "credentials" / "credentials.db";
            fs::create_directories(db.parent_path());
            if (*c.suffix) testsupport::writeFile(db, "");  // an empty file is an empty database
            plant(db.string() + c.suffix, c.how, outside);
            std::string why;
            EXPECT_FALSE(CredentialStore::open(db, &why));
            EXPECT_EQ(platform::lastError(), platform::kErrorAccessDenied);
            EXPECT_THAT(why, HasSubstr(db.string() + c.suffix));
            EXPECT_EQ(fs::file_size(outside), 0u);
        }
        if (!c.machine) continue;
        env_.set("TEVLIB_MACHINE_ROOT", (folder / "machine").string());
        const fs::path db = platform::machineKeyValueStorePath();
        fs::create_directories(db.parent_path());
        if (*c.suffix) testsupport::writeFile(db, "");
        plant(db.string() + c.suffix, c.how, outside.string() + "-machine");
        for (const auto access : {KeyValueAccess::read, KeyValueAccess::readWrite}) {
            std::string why;
            EXPECT_FALSE(KeyValueStore::openMachine(access, &why));
            // Counted as missing for reading, refused for writing.
            EXPECT_EQ(platform::lastError(),
                      access == KeyValueAccess::read ? platform::kErrorFileNotFound : platform::kErrorAccessDenied);
            EXPECT_THAT(why, HasSubstr(db.string() + c.suffix));
        }
        EXPECT_EQ(fs::file_size(outside.string() + "-machine"), 0u);
    }
}

// Only a link in the store's own place, or its folder's, is refused: a folder
// higher up may be reached through one, as a home often is.
TEST_F(StoreFiles, AStoreInAFolderReachedThroughALinkIsUsed) {
    fs::create_directories(root_.path() / "real" / "tevlib");
    fs::create_directory_symlink(root_.path() / "real", root_.path() / "linked");
    const fs::path folder = root_.path() / "linked" / "tevlib";
    {
        auto store = CredentialStore::open(folder / "credentials.db");
        ASSERT_TRUE(store);
        platform::Credential c;
        c.targetName = L"Kesta Test";
        c.userName = L"user";
        c.blob = "secret";
        EXPECT_EQ(store->write(c), platform::kErrorSuccess);
        platform::Credential back;
        EXPECT_EQ(store->read(L"Kesta Test", platform::kCredentialTypeGeneric, back), platform::kErrorSuccess);
        EXPECT_EQ(back.blob, "secret");
    }
    auto machine = KeyValueStore::open(folder / "registry.db", KeyValueAccess::readWrite);
    ASSERT_TRUE(machine);
    EXPECT_EQ(machine->writeText(kKey, kName, "1"), platform::kErrorSuccess);
    EXPECT_TRUE(fs::exists(root_.path() / "real" / "tevlib" / "credentials.db"));
}

// The machine store is checked when it is found; one that appears between
// that look and the open was never checked, and is not read.
fs::path* madeStore = nullptr;
fs::path* machineStore = nullptr;

int plantOnFirstLook(const char* path, struct stat* st) {
    if (madeStore && path == machineStore->native()) {
        fs::rename(*madeStore, *machineStore);
        madeStore = nullptr;
        errno = ENOENT;
        return -1;
    }
    return ::lstat(path, st);
}

TEST_F(StoreFiles, AMachineStoreMissingAtItsCheckIsNotRead) {
    env_.set("TEVLIB_MACHINE_ROOT", (root_.path() / "machine").string());
    fs::path store = platform::machineKeyValueStorePath();
    fs::path made = root_.path() / "made" / "registry.db";
    fs::create_directories(store.parent_path());
    {
        auto s = KeyValueStore::open(made, KeyValueAccess::readWrite);
        ASSERT_TRUE(s);
        ASSERT_EQ(s->writeText(kKey, kName, "1"), platform::kErrorSuccess);
    }
    madeStore = &made;
    machineStore = &store;
    platform::unix_sys::sysCalls().lstat = &plantOnFirstLook;
    auto planted = KeyValueStore::openMachine(KeyValueAccess::read);
    platform::unix_sys::resetSysCalls();
    ASSERT_TRUE(fs::exists(store)) << "planted";
    std::string value;
    EXPECT_FALSE(planted && planted->readText(kKey, kName, value) == platform::kErrorSuccess) << value;
    EXPECT_EQ(planted, nullptr);
    EXPECT_EQ(platform::lastError(), platform::kErrorFileNotFound);
    // At the next look it is found, and checked.
    auto checked = KeyValueStore::openMachine(KeyValueAccess::read);
    ASSERT_TRUE(checked);
    EXPECT_EQ(checked->readText(kKey, kName, value), platform::kErrorSuccess);
}

// A child that takes, as the other user, write locks on every lock byte
// SQLite keeps in a "-shm" (the WAL's and the one that says a connection is
// live) and holds them until it is ended.
class ShmLockHolder {
public:
    explicit ShmLockHolder(const fs::path& shm) {
        int ready[2];
        if (::pipe(ready) != 0) return;
        testsupport::UniqueFd readEnd(ready[0]), writeEnd(ready[1]);
        if (child_.start()) {
            readEnd.reset();
            const int fd = ::open(shm.c_str(), O_RDWR);
            if (fd < 0) ::_exit(2);
            if (::setgid(testsupport::kOtherUser) != 0 || ::setuid(testsupport::kOtherUser) != 0) ::_exit(3);
            struct flock lock {};
            lock.l_type = F_WRLCK;
            lock.l_whence = SEEK_SET;
            lock.l_start = 120;
            lock.l_len = 9;
            if (::fcntl(fd, F_SETLK, &lock) != 0) ::_exit(4);
            const char yes = 1;
            if (::write(writeEnd.get(), &yes, 1) != 1) ::_exit(5);
            for (;;) ::pause();
        }
        writeEnd.reset();
        char got = 0;
        holding_ = child_.started() && ::read(readEnd.get(), &got, 1) == 1;
    }
    bool holding() const { return holding_; }

private:
    testsupport::ForkedChild child_;
    bool holding_ = false;
};

// Another user's files, writable by all, made beside the store before the
// user's first use of it.
void plantTheirs(const fs::path& db) {
    for (const char* suffix : {"-wal", "-shm"}) {
        const fs::path p = db.string() + suffix;
        testsupport::writeFile(p, "");
        fs::permissions(p, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                               fs::perms::group_write | fs::perms::others_read | fs::perms::others_write);
        ASSERT_TRUE(testsupport::giveToOtherUser(p));
    }
}

// The store's answer comes from one look at the files: were their locks
// waited for, the open would end in the busy timeout's answer instead.
TEST_F(StoreFiles, AnotherUsersWalAndShmAreNotUsedNorWaitedFor) {
    if (::geteuid() != 0) GTEST_SKIP() << "only an administrator can play another user";
    const fs::path db = platform::userCredentialStorePath();
    fs::create_directories(db.parent_path());
    plantTheirs(db);
    const ShmLockHolder locks(db.string() + "-shm");
    ASSERT_TRUE(locks.holding());
    for (int attempt = 0; attempt < 2; ++attempt) {
        std::string why;
        EXPECT_FALSE(CredentialStore::openUser(&why));
        EXPECT_EQ(platform::lastError(), platform::kErrorAccessDenied);
        EXPECT_THAT(why, HasSubstr("-wal is owned by another user"));
    }
    for (const char* suffix : {"-wal", "-shm"}) {
        struct stat st {};
        ASSERT_EQ(::lstat((db.string() + suffix).c_str(), &st), 0);
        EXPECT_EQ(st.st_uid, testsupport::kOtherUser) << suffix;
        EXPECT_EQ(st.st_size, 0) << suffix << ": nothing of the user's went into it";
    }

    // The machine store the same way: its own file the user's, the side files another's.
    env_.set("TEVLIB_MACHINE_ROOT", (root_.path() / "machine").string());
    const fs::path machine = platform::machineKeyValueStorePath();
    fs::create_directories(machine.parent_path());
    {
        auto s = KeyValueStore::open(machine, KeyValueAccess::readWrite);
        ASSERT_TRUE(s);
        ASSERT_EQ(s->writeText(kKey, kName, "0"), platform::kErrorSuccess);
    }
    plantTheirs(machine);
    const ShmLockHolder machineLocks(machine.string() + "-shm");
    ASSERT_TRUE(machineLocks.holding());
    std::string why;
    EXPECT_FALSE(KeyValueStore::openMachine(KeyValueAccess::read, &why));
    EXPECT_EQ(platform::lastError(), platform::kErrorFileNotFound);
    EXPECT_THAT(why, HasSubstr("-wal is owned by another user"));
    EXPECT_FALSE(KeyValueStore::openMachine(KeyValueAccess::readWrite, &why));
    EXPECT_EQ(platform::lastError(), platform::kErrorAccessDenied);
}

// The legacy log stays in the process's root; its place is taken before the
// test's root moves the temp folder.
class RefusedStoreLog : public ::testing::Test {
protected:
    RefusedStoreLog() { Logger::getInstance().initialize(); }
    const fs::path legacyLog_ = platform::tempFolder() / "Zolan.log";
    testsupport::TestRoot root_;
};

TEST_F(RefusedStoreLog, AStoreRefusedForItsFilesFailsAsOneThatCannotBeOpenedAndSaysWhy) {
    const fs::path db = platform::userCredentialStorePath();
    fs::create_directories(db.parent_path());
    const fs::path outside = plant(db.string() + "-wal", Planted::secondLink, root_.path() / "elsewhere" / "wal");
    testsupport::LogCursor log(legacyLog_);
    kesta::vor::internal::DataStorage storage(0);
    EXPECT_EQ(storage.SaveToUserStorage(L"Kesta Test", L"key", L"value", nullptr), kesta::vor::internal::kStorageFailure);
    std::wstring data;
    EXPECT_EQ(storage.GetFromUserStorage(L"Kesta Test", L"key", data, nullptr), kesta::vor::internal::kStorageFailure);
    EXPECT_THAT(log.newMessages("WARN"),
                ::testing::Contains("Credential store not used: " + db.string() + "-wal has more than one link"));
    EXPECT_EQ(fs::file_size(outside), 0u);
}

}  // namespace
