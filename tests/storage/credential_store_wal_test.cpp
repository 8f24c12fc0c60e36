// The credential store's WAL: copied into the database by the checkpoint
// thread, bounded however fast commits come, and cut back after a large one.
#include <gtest/gtest.h>

#include <chrono>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <filesystem>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "platform/credential_store.h"
#include "platform/errors.h"
#include "support/test_root.h"

namespace {

namespace fs = std::filesystem;
using platform::Credential;
using platform::CredentialStore;

Credential credential(const std::wstring& target, std::string blob) {
    Credential c;
    c.targetName = target;
    c.userName = L"user";
    c.blob = std::move(blob);
    return c;
}

std::uintmax_t sizeOf(const fs::path& file) {
    std::error_code ec;
    const auto size = fs::file_size(file, ec);
    return ec ? 0 : size;
}

class CredentialStoreWal : public testsupport::HermeticTest {
protected:
    // Each commit through a store opened for it, as the library's callers do.
    void writeCommits(const std::wstring& stem, int commits, std::size_t blobBytes = 2000) {
        for (int i = 0; i < commits; ++i) {
            auto store = CredentialStore::openUser();
            ASSERT_TRUE(store);
            ASSERT_EQ(store->write(credential(stem + std::to_wstring(i), std::string(blobBytes, 'w'))),
                      platform::kErrorSuccess);
        }
    }
    // The checkpoint thread works on its own: wait, within a bound, for the database to grow.
    bool databaseGrowsPast(std::uintmax_t bytes) const {
        for (int i = 0; i < 1000 && sizeOf(db_) < bytes; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return sizeOf(db_) >= bytes;
    }
    bool walCutTo(std::uintmax_t bytes) const {
        for (int i = 0; i < 1000 && sizeOf(wal_) > bytes; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return sizeOf(wal_) <= bytes;
    }

    const fs::path db_ = platform::userCredentialStorePath();
    const fs::path wal_ = db_.string() + "-wal";
};

// A user resetting their data while a program writes: the new file's WAL is
// checkpointed as the first one's was. Each phase stops just past the length
// at which the thread is asked (1,000 pages), well short of the length at
// which writers copy the WAL themselves.
TEST_F(CredentialStoreWal, AStoreRemadeWhileWritingIsStillCheckpointed) {
    constexpr std::uintmax_t kPastThreshold = 1050 * (4096 + 24);
    for (const char* phase : {"first", "remade"}) {
        SCOPED_TRACE(phase);
        for (int i = 0; sizeOf(wal_) < kPastThreshold; ++i) {
            ASSERT_LT(i, 5000);
            writeCommits(L"wal " + std::to_wstring(i) + L" ", 1);
        }
        // About 1 MB of records: the pages the WAL holds many times over.
        EXPECT_TRUE(databaseGrowsPast(500'000)) << "WAL " << sizeOf(wal_) << ", database " << sizeOf(db_);
        std::error_code ec;
        for (const char* suffix : {"", "-wal", "-shm"}) fs::remove(db_.string() + suffix, ec);
    }
}

// Commits back to back outrun the thread, whose WAL then never starts over:
// the writers copy it themselves past a bound, and each start over cuts it back.
TEST_F(CredentialStoreWal, CommitsBackToBackKeepTheWalBounded) {
    constexpr std::uintmax_t kBound = 12u << 20;
    std::uintmax_t longest = 0;
    for (int round = 0; round < 6; ++round) {
        writeCommits(L"flood " + std::to_wstring(round) + L" ", 1000, 2500);
        longest = std::max(longest, sizeOf(wal_));
    }
    EXPECT_LE(longest, kBound);
    EXPECT_LE(sizeOf(wal_), kBound);
}

// One commit far longer than the WAL keeps (a profile near the bound of an
// answer): once copied, the WAL is cut back without waiting for another write.
TEST_F(CredentialStoreWal, TheWalOfALargeCommitIsCutBack) {
    std::vector<Credential> parts;
    for (int i = 0; i < 8000; ++i) parts.push_back(credential(L"large (Part" + std::to_wstring(i) + L")", std::string(2500, 'p')));
    {
        auto store = CredentialStore::openUser();
        ASSERT_TRUE(store);
        ASSERT_EQ(store->writeBatch(parts, {}), platform::kErrorSuccess);
    }
    EXPECT_GE(sizeOf(db_), 20'000'000u);
    EXPECT_TRUE(walCutTo(8u << 20)) << "WAL " << sizeOf(wal_);
    // A later commit starts the WAL over and keeps it short.
    writeCommits(L"after ", 1);
    EXPECT_LE(sizeOf(wal_), 8u << 20);
}

// SQLite's lock of the database: the process's read lock on its shared
// range, as another process finds it (POSIX locks are the process's).
bool anotherProcessFindsTheStoreReadLocked(const fs::path& db) {
    const pid_t child = ::fork();
    if (child == 0) {
        const int fd = ::open(db.c_str(), O_RDONLY);
        struct flock lock {};
        lock.l_type = F_WRLCK;
        lock.l_whence = SEEK_SET;
        lock.l_start = 0x40000002;  // SQLite's shared range, after its pending and reserved bytes
        lock.l_len = 510;
        ::_exit(fd >= 0 && ::fcntl(fd, F_GETLK, &lock) == 0 && lock.l_type != F_UNLCK ? 0 : 1);
    }
    int status = 1;
    ::waitpid(child, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// In WAL mode a connection holds its read lock on the database while it is
// open, so that another process closing its last connection leaves the WAL in
// place. A close of any other handle of the file in this process would drop it.
TEST_F(CredentialStoreWal, OpeningASecondStoreKeepsTheFirstOnesLockOnTheDatabase) {
    auto first = CredentialStore::openUser();
    ASSERT_TRUE(first);
    ASSERT_EQ(first->write(credential(L"first", "1")), platform::kErrorSuccess);
    ASSERT_TRUE(anotherProcessFindsTheStoreReadLocked(db_));
    auto second = CredentialStore::openUser();  // no idle connection: a new one
    ASSERT_TRUE(second);
    EXPECT_TRUE(anotherProcessFindsTheStoreReadLocked(db_));
}

}  // namespace
