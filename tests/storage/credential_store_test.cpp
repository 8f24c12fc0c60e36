/*
 * Exercises the credential store on its SQLite database: writing, reading, listing and removing
 * entries, size limits, file contents and modes, transactions and the reuse of compiled
 * statements. SetUp opens the user's store for each test. Failures are provoked by injected faults
 * that make the n-th write or remove fail, and TearDown clears them. CredentialStatements adds a
 * round of store operations and compares the count of compiled statements between rounds, so a
 * difference shows that something was compiled again.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <sqlite3.h>
#include <sys/stat.h>
#include <thread>

#include "platform/credential_store.h"
#include "platform/errors.h"
#include "platform/text.h"
#include "platform/unix/sqlite_support.h"
#include "support/test_root.h"

namespace {

namespace fs = std::filesystem;
using platform::Credential;
using platform::CredentialStore;
using platform::kCredentialTypeGeneric;

// Leaves the type, persistence and attributes at their defaults. The tests read these entries back
// as kCredentialTypeGeneric, so they depend on that being the default type.
Credential credential(const std::wstring& target, std::string blob, std::wstring user = L"user") {
    Credential c;
    c.targetName = target;
    c.userName = std::move(user);
    c.blob = std::move(blob);
    return c;
}

class CredentialStoreTest : public testsupport::HermeticTest {
protected:
    void SetUp() override {
        store_ = CredentialStore::openUser();
        ASSERT_TRUE(store_);
    }
    void TearDown() override {
        // The faults are set through free functions and do not belong to store_, so one still
        // armed would hit a later test in the same process. Zero disarms it.
        platform::injectCredentialFault(platform::CredentialFault::write, 0);
        platform::injectCredentialFault(platform::CredentialFault::remove, 0);
    }
    // Any error counts as absent, a row that cannot be opened included, so false alone does not
    // prove that the row is gone.
    bool exists(const std::wstring& target) {
        Credential c;
        return store_->read(target, kCredentialTypeGeneric, c) == platform::kErrorSuccess;
    }
    std::unique_ptr<CredentialStore> store_;
};

TEST_F(CredentialStoreTest, WritesReadsAndRemoves) {
    Credential c = credential(L"Kesta Test(Part1)", "\x01\x02\x00\x03", L"User DT");
    c.persistence = platform::CredentialPersistence::enterprise;
    // The length is passed because the value contains zero bytes: built from the pointer alone,
    // the string would end after the "b".
    c.attributes = {{L"colour", 0, std::string("b\0l\0u\0e\0\0\0", 10)}};
    ASSERT_EQ(store_->write(c), platform::kErrorSuccess);

    Credential back;
    // Asks in different case than was written: the lookup ignores case, while the name comes back
    // in its original spelling.
    ASSERT_EQ(store_->read(L"kesta test(part1)", kCredentialTypeGeneric, back), platform::kErrorSuccess);
    EXPECT_EQ(back.targetName, L"Kesta Test(Part1)");
    EXPECT_EQ(back.userName, L"User DT");
    EXPECT_EQ(back.blob, c.blob);
    EXPECT_EQ(back.persistence, platform::CredentialPersistence::enterprise);
    ASSERT_EQ(back.attributes.size(), 1u);
    EXPECT_EQ(back.attributes[0].keyword, L"colour");
    EXPECT_EQ(back.attributes[0].value, c.attributes[0].value);
    // The test never sets lastWritten, so a recent time here must come from the store.
    EXPECT_LE(std::chrono::system_clock::now() - back.lastWritten, std::chrono::minutes(1));

    EXPECT_EQ(store_->remove(L"Kesta Test(Part1)", kCredentialTypeGeneric), platform::kErrorSuccess);
    EXPECT_FALSE(exists(L"Kesta Test(Part1)"));
}

TEST_F(CredentialStoreTest, MissingTargetsAnswerNotFound) {
    Credential c;
    EXPECT_EQ(store_->read(L"nothing here", kCredentialTypeGeneric, c), platform::kErrorNotFound);
    EXPECT_EQ(platform::lastError(), platform::kErrorNotFound);
    EXPECT_EQ(store_->remove(L"nothing here", kCredentialTypeGeneric), platform::kErrorNotFound);
    std::vector<Credential> all;
    // Finding nothing to list has its own error code; it is not a success with an empty vector.
    EXPECT_EQ(store_->enumerate(L"", all), platform::kErrorNotFound);
}

TEST_F(CredentialStoreTest, EnforcesTheLimitsOfBlobAndTarget) {
    struct Case {
        std::size_t blobBytes;
        std::size_t targetLength;
        platform::ErrorCode expected;
    };
    // Tests both sides of each limit: 2560 blob bytes and 32767 target characters are still
    // accepted, one more is refused. An empty blob is allowed, an empty target is not.
    const Case cases[] = {
        {2560, 10, platform::kErrorSuccess},
        {2561, 10, platform::kErrorInvalidParameter},
        {0, 10, platform::kErrorSuccess},
        {10, 32767, platform::kErrorSuccess},
        {10, 32768, platform::kErrorInvalidParameter},
        {10, 0, platform::kErrorInvalidParameter},
    };
    wchar_t letter = L'a';
    for (const auto& tc : cases) {
        SCOPED_TRACE(testing::Message() << tc.blobBytes << " bytes, target of " << tc.targetLength);
        // Each case gets its own letter, "aaaaaaaaaa" for the first and "bbbbbbbbbb" for the
        // second. Otherwise a row stored by an earlier case could make a refused write look as if
        // it had been stored.
        const std::wstring target(tc.targetLength, letter++);
        const std::string blob(tc.blobBytes, 'b');
        EXPECT_EQ(store_->write(credential(target, blob)), tc.expected);
        if (tc.expected == platform::kErrorSuccess) {
            Credential back;
            ASSERT_EQ(store_->read(target, kCredentialTypeGeneric, back), platform::kErrorSuccess);
            EXPECT_EQ(back.blob, blob);
        } else if (!target.empty()) {
            EXPECT_FALSE(exists(target));
        }
    }
}

TEST_F(CredentialStoreTest, EnumeratesByPrefixFilter) {
    for (const wchar_t* t : {L"app one", L"app two", L"apple", L"other"})
        ASSERT_EQ(store_->write(credential(t, "x")), platform::kErrorSuccess);
    struct Case {
        const wchar_t* filter;
        std::vector<std::wstring> expected;
    };
    // A trailing star matches by prefix and ignores case: "app *" with its space leaves out
    // "apple", while "APP*" includes it. Without a star the whole target has to match, and an
    // empty filter lists everything.
    const Case cases[] = {
        {L"app *", {L"app one", L"app two"}},
        {L"APP*", {L"app one", L"app two", L"apple"}},
        {L"*", {L"app one", L"app two", L"apple", L"other"}},
        {L"", {L"app one", L"app two", L"apple", L"other"}},
        {L"other", {L"other"}},
        {L"zzz*", {}},
    };
    for (const auto& tc : cases) {
        SCOPED_TRACE(testing::Message() << "filter " << platform::wideToUtf8(tc.filter).value_or("?"));
        std::vector<Credential> found;
        const auto rc = store_->enumerate(tc.filter, found);
        EXPECT_EQ(rc, tc.expected.empty() ? platform::kErrorNotFound : platform::kErrorSuccess);
        std::vector<std::wstring> targets;
        for (const auto& c : found) targets.push_back(c.targetName);
        // Comparing whole vectors checks the order of the results as well as their content.
        EXPECT_EQ(targets, tc.expected);
    }
}

TEST_F(CredentialStoreTest, KeepsBlobsAndAttributesOutOfTheFileInClear) {
    const std::string marker = "MARKER-d41d8cd98f00b204";
    // The blob carries the marker both as plain bytes and as UTF-16LE, so the searches below would
    // notice it in either encoding.
    Credential c = credential(L"secret holder", marker + *platform::wideToUtf16le(L"MARKER-d41d8cd98f00b204"));
    c.attributes = {{L"a", 0, marker}};
    ASSERT_EQ(store_->write(c), platform::kErrorSuccess);
    const fs::path db = platform::userCredentialStorePath();
    std::string bytes;
    // A recent write may still sit in the write-ahead log and not yet in the database file, so the
    // side files are searched too.
    for (const char* suffix : {"", "-wal", "-shm"}) bytes += testsupport::readFile(db.string() + suffix);
    ASSERT_FALSE(bytes.empty());
    // Finding the target also proves that the searched bytes include the new row; without that,
    // the marker's absence would mean nothing.
    EXPECT_NE(bytes.find("secret holder"), std::string::npos);  // the target is a name, not a secret
    EXPECT_EQ(bytes.find(marker), std::string::npos);
    EXPECT_EQ(bytes.find(*platform::wideToUtf16le(L"MARKER-d41d8cd98f00b204")), std::string::npos);
}

TEST_F(CredentialStoreTest, DatabaseIsOwnerOnly) {
    ASSERT_EQ(store_->write(credential(L"t", "x")), platform::kErrorSuccess);
    const fs::path db = platform::userCredentialStorePath();
    EXPECT_EQ(db, root_.path() / "data" / "tevlib" / "credentials.db");
    auto modeOf = [](const fs::path& p) {
        struct stat st {};
        EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
        // Drops the file type bits, so that the result can be compared with a plain mode such as
        // 0600.
        return st.st_mode & 0777;
    };
    EXPECT_EQ(modeOf(db), 0600u);
    EXPECT_EQ(modeOf(db.parent_path()), 0700u);
    if (fs::exists(db.string() + "-wal")) {
        EXPECT_EQ(modeOf(db.string() + "-wal"), 0600u);
    }
}

TEST_F(CredentialStoreTest, BatchIsAllOrNothing) {
    ASSERT_EQ(store_->write(credential(L"old", "1")), platform::kErrorSuccess);
    const std::vector<Credential> writes{credential(L"new 1", "a"), credential(L"new 2", "b")};

    platform::injectCredentialFault(platform::CredentialFault::write, 2);
    // The second write fails when "new 1" has already been written, so the rollback has to take
    // that row out again and leave "old" in place.
    EXPECT_EQ(store_->writeBatch(writes, {L"old"}), platform::kErrorWriteFault);
    EXPECT_TRUE(exists(L"old"));
    EXPECT_FALSE(exists(L"new 1"));

    platform::injectCredentialFault(platform::CredentialFault::remove, 1);
    // Here the fault hits the removal of "old", and the batch must leave neither of the new rows
    // behind.
    EXPECT_EQ(store_->writeBatch(writes, {L"old"}), platform::kErrorWriteFault);
    EXPECT_TRUE(exists(L"old"));
    EXPECT_FALSE(exists(L"new 2"));

    // Each fault fires once, so this batch runs through. A target that does not exist is no error
    // among a batch's removals, though remove() answers not found for it.
    EXPECT_EQ(store_->writeBatch(writes, {L"old", L"never there"}), platform::kErrorSuccess);
    EXPECT_FALSE(exists(L"old"));
    EXPECT_TRUE(exists(L"new 1"));
    EXPECT_TRUE(exists(L"new 2"));
}

TEST_F(CredentialStoreTest, TransactionRollsBackUnlessCommitted) {
    {
        auto tx = store_->begin(platform::CredentialTransactionMode::write);
        ASSERT_TRUE(tx);
        ASSERT_EQ(tx->write(credential(L"pending", "p")), platform::kErrorSuccess);
        Credential seen;
        // The transaction sees its own row before any commit. Leaving the block without committing
        // then discards it.
        EXPECT_EQ(tx->read(L"pending", kCredentialTypeGeneric, seen), platform::kErrorSuccess);
    }
    EXPECT_FALSE(exists(L"pending"));

    auto reader = store_->begin(platform::CredentialTransactionMode::read);
    ASSERT_TRUE(reader);
    EXPECT_EQ(reader->write(credential(L"pending", "p")), platform::kErrorAccessDenied);
}

// Each connection keeps its statements: after the first use of each, the
// store compiles nothing more, and what failed halfway leaves no statement
// stepped, bound or in a transaction for the next use.
class CredentialStatements : public CredentialStoreTest {
protected:
    // Every operation of the store once, each checked.
    void everyOperation(const std::wstring& tag) {
        // The tag keeps the names of one round apart from those of the others. Row b is removed at
        // the end of the round but row a stays, so rows pile up from round to round.
        const std::wstring a = L"stmt " + tag + L" a", b = L"stmt " + tag + L" b";
        ASSERT_EQ(store_->write(credential(a, "A")), platform::kErrorSuccess);
        ASSERT_EQ(store_->writeBatch({credential(b, "B")}, {L"gone"}), platform::kErrorSuccess);
        Credential back;
        ASSERT_EQ(store_->read(a, kCredentialTypeGeneric, back), platform::kErrorSuccess);
        EXPECT_EQ(back.blob, "A");
        // Takes the three forms of filter in turn: everything, one exact target and a prefix.
        for (const std::wstring& filter : {std::wstring(), a, L"stmt " + tag + L"*"}) {
            std::vector<Credential> found;
            ASSERT_EQ(store_->enumerate(filter, found), platform::kErrorSuccess);
            if (filter.empty()) {
                // Rows left by earlier rounds are listed as well, so the number can only be
                // bounded from below.
                EXPECT_GE(found.size(), 2u);
            } else {
                EXPECT_EQ(found.size(), filter == a ? 1u : 2u);
            }
        }
        ASSERT_EQ(store_->remove(b, kCredentialTypeGeneric), platform::kErrorSuccess);
        EXPECT_EQ(store_->remove(b, kCredentialTypeGeneric), platform::kErrorNotFound);
        { auto rolledBack = store_->begin(platform::CredentialTransactionMode::read); }
    }
    // The counter is global to the process and includes what earlier tests compiled, so just the
    // difference between two readings tells anything.
    static std::uint64_t compiled() { return platform::sqlite::compiledStatements.load(); }

    // Makes the blob of `target` unreadable, behind the store's back.
    void spoil(const std::wstring& target) {
        // Works on a connection of its own with plain SQLite calls, which do not raise the count
        // of compiled statements that the test compares afterwards.
        sqlite3* raw = nullptr;
        ASSERT_EQ(sqlite3_open(platform::userCredentialStorePath().c_str(), &raw), SQLITE_OK);
        platform::sqlite::Db db(raw);
        // One zero byte takes the place of the sealed blob: the row is still found by its target
        // but cannot be opened, which gives a read fault instead of not found.
        const std::string sql = "UPDATE credentials SET blob = x'00' WHERE target = '" + *platform::wideToUtf8(target) + "'";
        ASSERT_EQ(sqlite3_exec(db.get(), sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
        // Makes sure a row was really hit; an UPDATE that matches nothing also returns SQLITE_OK.
        ASSERT_EQ(sqlite3_changes(db.get()), 1);
    }
};

TEST_F(CredentialStatements, SurviveAFailedTransactionAndAReopenedConnection) {
    everyOperation(L"first");
    // By now each statement the round needs has been compiled once, so this is the baseline for
    // the rounds that follow.
    const std::uint64_t afterFirstUse = compiled();
    everyOperation(L"again");
    EXPECT_EQ(compiled(), afterFirstUse);

    // A batch that fails halfway, and a read that stops at a row it cannot open.
    platform::injectCredentialFault(platform::CredentialFault::write, 2);
    EXPECT_EQ(store_->writeBatch({credential(L"half 1", "1"), credential(L"half 2", "2")}, {}),
              platform::kErrorWriteFault);
    EXPECT_FALSE(exists(L"half 1"));
    ASSERT_EQ(store_->write(credential(L"spoilt", "s")), platform::kErrorSuccess);
    spoil(L"spoilt");
    std::vector<Credential> found;
    // A row that cannot be opened makes the whole listing fail; it is not skipped.
    EXPECT_EQ(store_->enumerate(L"spoilt", found), platform::kErrorReadFault);
    Credential back;
    EXPECT_EQ(store_->read(L"spoilt", kCredentialTypeGeneric, back), platform::kErrorReadFault);
    // Removing works without opening the blob. The spoilt row has to go, because the next round
    // lists everything and would stop at it with a read fault.
    ASSERT_EQ(store_->remove(L"spoilt", kCredentialTypeGeneric), platform::kErrorSuccess);
    everyOperation(L"after failures");
    EXPECT_EQ(compiled(), afterFirstUse);

    // Another database used in between: this one's connection is opened again
    // and compiles its statements anew, once.
    store_.reset();
    // The store opened here is a temporary that ends with this statement; opening it is enough to
    // make the user's connection start afresh.
    ASSERT_TRUE(CredentialStore::open(root_.path() / "other.db"));
    store_ = CredentialStore::openUser();
    ASSERT_TRUE(store_);
    everyOperation(L"reopened");
    const std::uint64_t afterReopen = compiled();
    EXPECT_GT(afterReopen, afterFirstUse);
    everyOperation(L"reopened again");
    EXPECT_EQ(compiled(), afterReopen);
    // The row from the very first round is still there, so reopening came back to the same
    // database.
    EXPECT_TRUE(exists(L"stmt first a"));
}

// Writers no longer checkpoint; the WAL still reaches the database.
TEST_F(CredentialStoreTest, ALongWalIsCopiedIntoTheDatabase) {
    const fs::path db = platform::userCredentialStorePath();
    const auto before = fs::file_size(db);
    // 1500 blobs of 2000 bytes make about 3 MB, comfortably more than the 2 MB of growth expected
    // below.
    for (int i = 0; i < 1500; ++i)
        ASSERT_EQ(store_->write(credential(L"wal " + std::to_wstring(i), std::string(2000, 'w'))),
                  platform::kErrorSuccess);
    // The copying is not tied to the return of a write, so the size is polled, with up to 1000
    // pauses of 10 ms, about ten seconds.
    for (int i = 0; i < 1000 && fs::file_size(db) < before + 2'000'000; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // The loop also ends when its time runs out, so the size is checked once more.
    EXPECT_GE(fs::file_size(db), before + 2'000'000);
}

}  // namespace
