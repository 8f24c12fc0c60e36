// The credential store on SQLite: one database per user, shared by the user's
// processes through WAL journaling and a busy timeout. Blobs and attributes are
// sealed with the user-bound protection before they reach the file.
#include "platform/credential_store.h"

#include <atomic>
#include <mutex>
#include <optional>
#include <sqlite3.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

#include "platform/file.h"
#include "platform/no_destructor.h"
#include "platform/paths.h"
#include "platform/text.h"
#include "platform/unix/sqlite_checked_vfs.h"
#include "platform/unix/sqlite_checkpoints.h"
#include "platform/unix/sqlite_support.h"
#include "platform/unix/syscalls.h"
#include "platform/user_protection.h"

namespace platform {
namespace {

namespace fs = std::filesystem;

// Long enough to ride out another process's write, which takes milliseconds.
constexpr int kBusyTimeoutMs = 10000;

// NOCASE folds ASCII letters, so Mail and mail of one type are the same row. The primary key is
// what makes INSERT OR REPLACE overwrite a credential instead of adding a second one.
constexpr const char* kSchema =
    "CREATE TABLE IF NOT EXISTS credentials("
    " target TEXT NOT NULL COLLATE NOCASE, type INTEGER NOT NULL, user_name TEXT NOT NULL,"
    " persistence INTEGER NOT NULL, blob BLOB NOT NULL, attributes BLOB, last_written INTEGER NOT NULL,"
    " PRIMARY KEY(target, type)) WITHOUT ROWID;";

// This order is also that of the parameters ?1 to ?7 bound in write() and of the columns 0 to 6
// read in rowTo(); all three must change together.
#define TEVLIB_CREDENTIAL_COLUMNS "target, type, user_name, persistence, blob, attributes, last_written"

// Every statement the store runs, compiled once per connection.
enum Sql : std::size_t {
    // The values index kSqlText and the statement cache, so they start at 0 and have no gaps.
    kBegin,
    kBeginImmediate,
    kCommit,
    kRollback,
    kRead,
    kEnumerateAll,
    kEnumerateExact,
    kEnumeratePrefix,
    kWrite,
    kRemove,
    kSqlCount
};

// Entries stand in the order of the Sql enumerators. One out of place would run another statement
// under that name, and a missing one would leave a null text at the end.
constexpr const char* kSqlText[kSqlCount] = {
    "BEGIN",
    "BEGIN IMMEDIATE",
    "COMMIT",
    "ROLLBACK",
    "SELECT " TEVLIB_CREDENTIAL_COLUMNS " FROM credentials WHERE target = ?1 AND type = ?2",
    "SELECT " TEVLIB_CREDENTIAL_COLUMNS " FROM credentials ORDER BY target, type",
    "SELECT " TEVLIB_CREDENTIAL_COLUMNS " FROM credentials WHERE target = ?1 ORDER BY target, type",
    // substr() and length() count characters, so the prefix compares whole characters.
    "SELECT " TEVLIB_CREDENTIAL_COLUMNS " FROM credentials"
    " WHERE substr(target, 1, length(?1)) = ?1 COLLATE NOCASE ORDER BY target, type",
    "INSERT OR REPLACE INTO credentials(" TEVLIB_CREDENTIAL_COLUMNS ") VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7)",
    "DELETE FROM credentials WHERE target = ?1 AND type = ?2",
};
#undef TEVLIB_CREDENTIAL_COLUMNS

// Countdowns for injected faults, shared by every store in the process; 0 means none is armed.
std::atomic<unsigned> writeFaults{0};
std::atomic<unsigned> removeFaults{0};

// True when this call is the one the armed countdown was aimed at.
bool faultDue(std::atomic<unsigned>& countdown) {
    unsigned v = countdown.load();
    while (v != 0) {
        // Armed with 3, the calls take 3, 2 and 1, and the third returns true; after that the
        // count rests at 0. A failed exchange reloads v, so two threads cannot both take the same
        // step.
        if (countdown.compare_exchange_weak(v, v - 1)) return v == 1;
    }
    return false;
}

// Keeps lastError() and the returned code the same. Success goes through here too, so an older
// error does not linger.
ErrorCode fail(ErrorCode code) {
    setLastError(code);
    return code;
}

using sqlite::Db;

ErrorCode sqliteError(sqlite3* db) { return sqlite::errorOf(db); }

// SQLITE_TRANSIENT makes SQLite copy the text, so the view need not live until the statement is
// stepped. The length is passed because a view has no terminator.
void bindText(sqlite3_stmt* s, int index, std::string_view text) {
    sqlite3_bind_text(s, index, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
}

void bindBlob(sqlite3_stmt* s, int index, std::string_view bytes) {
    sqlite3_bind_blob(s, index, bytes.data(), static_cast<int>(bytes.size()), SQLITE_TRANSIENT);
}

// The pointer is asked for before the size, the order SQLite wants. It is null for NULL and for an
// empty blob, and both give an empty string. The bytes are copied because the next step
// invalidates them.
std::string columnBytes(sqlite3_stmt* s, int col) {
    const void* p = sqlite3_column_blob(s, col);
    return p ? std::string(static_cast<const char*>(p), static_cast<std::size_t>(sqlite3_column_bytes(s, col)))
             : std::string();
}

// The seal binds each blob to its row, so a blob copied into another row fails to open.
std::string entropyFor(std::string_view what, std::uint32_t type, std::string_view target) {
    // For the blob of type 1 and target mail this gives "tevlib credential blob", "1" and "mail"
    // on three lines. write() and rowTo() must build the same text: a changed format would make
    // the stored records unreadable. The target comes last, so a line break in it cannot be taken
    // for an earlier field.
    std::string e = "tevlib credential ";
    e.append(what).append("\n").append(std::to_string(type)).append("\n").append(target);
    return e;
}

// Lowest byte first whatever the host's byte order: 0x0102 is stored as 02 01 00 00.
void putU32(std::string& out, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

bool getU32(std::string_view& in, std::uint32_t& v) {
    if (in.size() < 4) return false;
    v = 0;
    // The step through unsigned char matters: a byte such as 0x80 in a signed char would be
    // sign-extended and set the higher bits of v.
    for (int i = 0; i < 4; ++i) v |= static_cast<std::uint32_t>(static_cast<unsigned char>(in[i])) << (8 * i);
    in.remove_prefix(4);
    return true;
}

bool getBytes(std::string_view& in, std::string& out) {
    std::uint32_t n = 0;
    // The length comes from the data, so it is compared with what is left before it is used; a
    // record cut short fails here.
    if (!getU32(in, n) || in.size() < n) return false;
    out.assign(in.substr(0, n));
    in.remove_prefix(n);
    return true;
}

// Attributes as (keyword length, UTF-8 keyword, flags, value length, value) records.
std::optional<std::string> serialise(const std::vector<CredentialAttribute>& attributes) {
    std::string out;
    for (const auto& a : attributes) {
        auto keyword = wideToUtf8(a.keyword);
        if (!keyword) return std::nullopt;
        // A record with keyword ab and value x takes 4+2+4+4+1 = 15 bytes. No record count is
        // stored: deserialise() reads until the input is used up.
        putU32(out, static_cast<std::uint32_t>(keyword->size()));
        out += *keyword;
        putU32(out, a.flags);
        putU32(out, static_cast<std::uint32_t>(a.value.size()));
        out += a.value;
    }
    return out;
}

// Replaces `out` only when the whole input parses, so a damaged record leaves no half-filled list.
// Empty input gives an empty list.
bool deserialise(std::string_view in, std::vector<CredentialAttribute>& out) {
    std::vector<CredentialAttribute> attributes;
    while (!in.empty()) {
        CredentialAttribute a;
        std::string keyword;
        if (!getBytes(in, keyword) || !getU32(in, a.flags) || !getBytes(in, a.value)) return false;
        auto wide = utf8ToWide(keyword);
        if (!wide) return false;
        a.keyword = std::move(*wide);
        attributes.push_back(std::move(a));
    }
    out = std::move(attributes);
    return true;
}

// Refuses type 0, an empty target and a persistence outside 1 to 3; the user name and the blob may
// be empty. It does not set the last error: write() does that with the code returned.
ErrorCode validate(const Credential& c) {
    const std::size_t targetLength = utf16Length(c.targetName);
    const auto persist = static_cast<std::uint32_t>(c.persistence);
    if (c.type == 0 || targetLength == 0 || targetLength > kMaxCredentialTargetLength ||
        utf16Length(c.userName) > kMaxCredentialUserNameLength || c.blob.size() > kMaxCredentialBlobSize ||
        persist < 1 || persist > 3 || c.attributes.size() > kMaxCredentialAttributes)
        return kErrorInvalidParameter;
    for (const auto& a : c.attributes) {
        // An attribute needs a keyword, while its value may be empty.
        if (a.keyword.empty() || utf16Length(a.keyword) > kMaxCredentialKeywordLength ||
            a.value.size() > kMaxCredentialAttributeValueSize)
            return kErrorInvalidParameter;
    }
    return kErrorSuccess;
}

// The file a connection was opened on, to tell when the path names another.
struct FileIdentity {
    // An inode number is unique only within its device, so both are compared.
    dev_t device = 0;
    ino_t inode = 0;
    bool operator==(const FileIdentity&) const = default;
};

// Held by the pool while idle and by one store while in use. It is moved between them, and its
// statements go with it.
struct Connection {
    Db db;
    FileIdentity file;
    sqlite::StatementCache<kSqlCount> statements;  // destroyed before the connection closes
};

// The statements every operation is made of, on one connection.
class Statements {
public:
    // Borrows the connection's handle and cache, so it must not outlive the connection. It owns
    // nothing, which is why callers make one for each operation.
    explicit Statements(Connection& c) : db_(c.db.get()), cache_(&c.statements) {}

    // The kept statement, for one use.
    sqlite::StatementUse use(Sql sql) { return sqlite::StatementUse(cache_->get(db_, sql, kSqlText[sql])); }

    // Runs a statement that returns no rows.
    bool run(Sql sql) {
        sqlite::StatementUse s = use(sql);
        return s && sqlite3_step(s.get()) == SQLITE_DONE;
    }

    // Finds the target whatever the case of its ASCII letters, by the column's collation. `out` is
    // changed only on success.
    ErrorCode read(std::wstring_view target, std::uint32_t type, Credential& out) {
        auto key = wideToUtf8(target);
        if (!key || key->empty()) return fail(kErrorInvalidParameter);
        sqlite::StatementUse s = use(kRead);
        if (!s) return fail(sqliteError(db_));
        bindText(s.get(), 1, *key);
        sqlite3_bind_int64(s.get(), 2, type);
        const int rc = sqlite3_step(s.get());
        // The primary key allows one row at most, so a single step decides: done means no such
        // credential, and anything but a row is an error.
        if (rc == SQLITE_DONE) return fail(kErrorNotFound);
        if (rc != SQLITE_ROW) return fail(sqliteError(db_));
        return rowTo(s.get(), out);
    }

    ErrorCode enumerate(std::wstring_view filter, std::vector<Credential>& out) {
        std::optional<std::string> text;
        // Only a star at the end is a wildcard. mail* asks for a prefix and mail for that target
        // alone; an empty filter and a lone * both come out empty here and list everything.
        const bool prefix = !filter.empty() && filter.back() == L'*';
        if (prefix) filter.remove_suffix(1);
        Sql sql = kEnumerateAll;
        if (!filter.empty()) {
            text = wideToUtf8(filter);
            if (!text) return fail(kErrorInvalidParameter);
            sql = prefix ? kEnumeratePrefix : kEnumerateExact;
        }
        sqlite::StatementUse s = use(sql);
        if (!s) return fail(sqliteError(db_));
        if (text) bindText(s.get(), 1, *text);
        std::vector<Credential> found;
        int rc;
        while ((rc = sqlite3_step(s.get())) == SQLITE_ROW) {
            Credential c;
            // One row that cannot be opened fails the whole listing; the rows gathered so far are
            // dropped and `out` stays as it was.
            if (ErrorCode e = rowTo(s.get(), c); e != kErrorSuccess) return e;
            found.push_back(std::move(c));
        }
        if (rc != SQLITE_DONE) return fail(sqliteError(db_));
        // No match is an error for the caller, not an empty list.
        if (found.empty()) return fail(kErrorNotFound);
        out = std::move(found);
        return fail(kErrorSuccess);
    }

    // Checks, conversions and sealing come before the statement, so a failure in them touches no
    // row. The time stored is that of this call; the credential's own lastWritten is not used.
    ErrorCode write(const Credential& c) {
        if (ErrorCode e = validate(c); e != kErrorSuccess) return fail(e);
        auto target = wideToUtf8(c.targetName);
        auto user = wideToUtf8(c.userName);
        auto attributes = serialise(c.attributes);
        if (!target || !user || !attributes) return fail(kErrorInvalidParameter);
        auto blob = protectForUser(c.blob, entropyFor("blob", c.type, *target));
        std::optional<std::string> sealedAttributes;
        // Without attributes nothing is sealed and the column is NULL, which rowTo() reads back as
        // an empty list.
        if (!attributes->empty()) sealedAttributes = protectForUser(*attributes, entropyFor("attributes", c.type, *target));
        if (!blob || (!attributes->empty() && !sealedAttributes)) return fail(lastError());
        // Placed after validation and sealing, so a write refused there does not use up a step of
        // the countdown.
        if (faultDue(writeFaults)) return fail(kErrorWriteFault);
        sqlite::StatementUse s = use(kWrite);
        if (!s) return fail(sqliteError(db_));
        bindText(s.get(), 1, *target);
        sqlite3_bind_int64(s.get(), 2, c.type);
        bindText(s.get(), 3, *user);
        sqlite3_bind_int(s.get(), 4, static_cast<int>(c.persistence));
        bindBlob(s.get(), 5, *blob);
        if (sealedAttributes) bindBlob(s.get(), 6, *sealedAttributes);
        else sqlite3_bind_null(s.get(), 6);
        // Milliseconds since the epoch; rowTo() reads the column in the same unit.
        const auto now = std::chrono::duration_cast<std::chrono::milliseconds>(
            std::chrono::system_clock::now().time_since_epoch());
        sqlite3_bind_int64(s.get(), 7, now.count());
        if (sqlite3_step(s.get()) != SQLITE_DONE) return fail(sqliteError(db_));
        return fail(kErrorSuccess);
    }

    // Removes the one row of this target and type, or reports that there is none.
    ErrorCode remove(std::wstring_view target, std::uint32_t type) {
        auto key = wideToUtf8(target);
        if (!key || key->empty()) return fail(kErrorInvalidParameter);
        if (faultDue(removeFaults)) return fail(kErrorWriteFault);
        sqlite::StatementUse s = use(kRemove);
        if (!s) return fail(sqliteError(db_));
        bindText(s.get(), 1, *key);
        sqlite3_bind_int64(s.get(), 2, type);
        if (sqlite3_step(s.get()) != SQLITE_DONE) return fail(sqliteError(db_));
        // A DELETE that matches nothing still ends normally, so the number of changed rows tells
        // the two cases apart.
        return fail(sqlite3_changes(db_) > 0 ? kErrorSuccess : kErrorNotFound);
    }

private:
    // Builds a credential from the current row. `out` is assigned last, so a row that fails part
    // way leaves it unchanged.
    ErrorCode rowTo(sqlite3_stmt* s, Credential& out) {
        Credential c;
        // The seal was made with the spelling stored here. A lookup for mail may find the row
        // Mail, and opening it with the caller's spelling would fail.
        const std::string target = columnBytes(s, 0);
        c.type = static_cast<std::uint32_t>(sqlite3_column_int64(s, 1));
        auto targetName = utf8ToWide(target);
        auto userName = utf8ToWide(columnBytes(s, 2));
        if (!targetName || !userName) return fail(kErrorReadFault);
        c.targetName = std::move(*targetName);
        c.userName = std::move(*userName);
        c.persistence = static_cast<CredentialPersistence>(sqlite3_column_int(s, 3));
        // Needs the type and target read above. A blob that does not open is reported as a read
        // fault, not as a missing credential.
        auto blob = unprotectForUser(columnBytes(s, 4), entropyFor("blob", c.type, target));
        if (!blob) return fail(kErrorReadFault);
        c.blob = std::move(*blob);
        if (sqlite3_column_type(s, 5) != SQLITE_NULL) {
            auto attributes = unprotectForUser(columnBytes(s, 5), entropyFor("attributes", c.type, target));
            if (!attributes || !deserialise(*attributes, c.attributes)) return fail(kErrorReadFault);
        }
        c.lastWritten = std::chrono::system_clock::time_point(std::chrono::milliseconds(sqlite3_column_int64(s, 6)));
        out = std::move(c);
        return fail(kErrorSuccess);
    }

    sqlite3* db_;
    sqlite::StatementCache<kSqlCount>* cache_;
};

// Rolls back unless committed.
class SqliteCredentialTransaction final : public CredentialTransaction {
public:
    // The caller has already run BEGIN. The connection is only referenced, so the store must
    // outlive the transaction.
    SqliteCredentialTransaction(Connection& c, CredentialTransactionMode mode) : connection_(c), mode_(mode) {}
    ~SqliteCredentialTransaction() override {
        // A failed commit leaves done_ false, so it is rolled back here as well and the connection
        // is free for the next transaction.
        if (!done_) Statements(connection_).run(kRollback);
    }

    ErrorCode read(std::wstring_view target, std::uint32_t type, Credential& out) override {
        return Statements(connection_).read(target, type, out);
    }
    ErrorCode write(const Credential& credential) override {
        // Refused in a read transaction and after commit(). Without this check a write after the
        // commit would run on its own and take effect at once.
        if (!writable()) return fail(kErrorAccessDenied);
        return Statements(connection_).write(credential);
    }
    ErrorCode remove(std::wstring_view target, std::uint32_t type) override {
        if (!writable()) return fail(kErrorAccessDenied);
        return Statements(connection_).remove(target, type);
    }
    ErrorCode commit() override {
        // A second commit is refused before it reaches SQLite, as no transaction is open any more.
        if (done_) return fail(kErrorInvalidParameter);
        if (!Statements(connection_).run(kCommit)) return fail(sqliteError(connection_.db.get()));
        done_ = true;
        return fail(kErrorSuccess);
    }

private:
    bool writable() const { return !done_ && mode_ == CredentialTransactionMode::write; }
    Connection& connection_;
    CredentialTransactionMode mode_;
    bool done_ = false;
    UserKeyScope key_;  // the transaction's blobs under one look at the key file
};

std::optional<FileIdentity> identityOf(const fs::path& p) {
    struct stat st {};
    // stat() follows links, so this identifies the file SQLite would open through the path. A
    // missing file gives nullopt, which equals no stored identity.
    if (::stat(p.c_str(), &st) != 0) return std::nullopt;
    return FileIdentity{st.st_dev, st.st_ino};
}

// Idle connections of the database used last. Callers open a store per
// operation; reopening would cost the open and, when it was the last
// connection, a WAL checkpoint with its fsync and a WAL recovery at the next open.
class ConnectionPool {
public:
    // Hands out the connection returned last, or nullopt when the caller has to open one. The
    // connection belongs to the caller until give().
    std::optional<Connection> take(const fs::path& database) {
        std::lock_guard<std::mutex> guard(lock_);
        if (database != path_ || idle_.empty()) return std::nullopt;
        Connection c = std::move(idle_.back());
        idle_.pop_back();
        // A database removed or replaced since: the connection would write into the old file.
        if (identityOf(database) != c.file) {
            // The other idle connections were opened through the same path and may hold the old
            // file too, so all are dropped; `c` closes on return.
            idle_.clear();
            return std::nullopt;
        }
        return c;
    }

    // Takes the connection by value: one that is not kept is closed when the call ends.
    void give(const fs::path& database, Connection c) {
        if (!sqlite3_get_autocommit(c.db.get())) return;  // never hand on an open transaction
        std::lock_guard<std::mutex> guard(lock_);
        // The pool serves one path at a time. Returning a connection to b.db while it holds some
        // to a.db closes those and starts over with b.db.
        if (database != path_) {
            idle_.clear();
            path_ = database;
        }
        if (idle_.size() < kMaxIdle) idle_.push_back(std::move(c));
    }

private:
    // A fifth idle connection is closed, not kept.
    static constexpr std::size_t kMaxIdle = 4;
    std::mutex lock_;
    fs::path path_;
    std::vector<Connection> idle_;
};

// Never destroyed: closing its connections at exit would pull them from under
// a worker that is still writing a record.
ConnectionPool& pool() {
    static NoDestructor<ConnectionPool> instance;
    return instance.get();
}

// Owns one connection from open() to its destructor. SQLite does not nest transactions, so while
// one from begin() is alive, this store's write(), remove(), enumerate() and writeBatch() fail at
// their own BEGIN. A transaction must be gone before its store.
class SqliteCredentialStore final : public CredentialStore {
public:
    SqliteCredentialStore(fs::path database, Connection connection)
        : database_(std::move(database)), connection_(std::move(connection)) {}
    // The connection goes back to the pool for the next open() of this path.
    ~SqliteCredentialStore() override { pool().give(database_, std::move(connection_)); }
    SqliteCredentialStore(const SqliteCredentialStore&) = delete;
    SqliteCredentialStore& operator=(const SqliteCredentialStore&) = delete;

    std::unique_ptr<CredentialTransaction> begin(CredentialTransactionMode mode) override {
        // A writer takes the write lock at once, so it waits in the busy handler
        // instead of failing when it later upgrades a read.
        if (!Statements(connection_).run(mode == CredentialTransactionMode::write ? kBeginImmediate : kBegin)) {
            setLastError(sqliteError(connection_.db.get()));
            return nullptr;
        }
        return std::make_unique<SqliteCredentialTransaction>(connection_, mode);
    }

    ErrorCode read(std::wstring_view target, std::uint32_t type, Credential& out) override {
        UserKeyScope key;  // blob and attributes under one look at the key file
        return Statements(connection_).read(target, type, out);
    }

    ErrorCode write(const Credential& credential) override { return writeBatch({credential}, {}); }

    ErrorCode remove(std::wstring_view target, std::uint32_t type) override {
        auto tx = begin(CredentialTransactionMode::write);
        if (!tx) return lastError();
        // Returning early destroys `tx`, which rolls back and releases the write lock.
        if (ErrorCode e = tx->remove(target, type); e != kErrorSuccess) return e;
        return tx->commit();
    }

    ErrorCode enumerate(std::wstring_view filter, std::vector<Credential>& out) override {
        // The transaction also holds a key scope, so all rows are opened under one look at the key
        // file. It ends in a rollback, which costs nothing after mere reads.
        auto tx = begin(CredentialTransactionMode::read);
        if (!tx) return lastError();
        return Statements(connection_).enumerate(filter, out);
    }

    // All or nothing: the first failure returns and `tx` rolls the earlier steps back. Deletions
    // come after the writes, so a generic credential named in both lists ends up deleted.
    ErrorCode writeBatch(const std::vector<Credential>& writes, const std::vector<std::wstring>& deleteTargets) override {
        auto tx = begin(CredentialTransactionMode::write);
        if (!tx) return lastError();
        for (const auto& c : writes) {
            if (ErrorCode e = tx->write(c); e != kErrorSuccess) return e;
        }
        for (const auto& target : deleteTargets) {
            ErrorCode e = tx->remove(target, kCredentialTypeGeneric);
            // A target that is already gone is what the caller wanted, so it does not undo the
            // batch.
            if (e != kErrorSuccess && e != kErrorNotFound) return e;
        }
        return tx->commit();
    }

private:
    fs::path database_;
    Connection connection_;
};

// Creates the file owner-only before SQLite sees it; SQLite gives its WAL and
// shared-memory files the database file's mode. A file that is there is not
// opened: closing a handle of it would drop the locks this process's
// connections hold on it, and another process could then take the WAL away
// from under them. The checked layer looks at it when SQLite opens it.
bool preparePrivateFile(const fs::path& database) {
    struct stat st {};
    if (unix_sys::sysCalls().lstat(database.c_str(), &st) != 0) {
        File f = File::open(database, FileAccess::readWrite, FileDisposition::createNew, 0600);
        if (!f.valid() && lastError() != kErrorFileExists) return false;
    } else if (!S_ISREG(st.st_mode) || st.st_uid != ::geteuid() || st.st_nlink != 1) {
        return false;
    }
    std::error_code ec;
    fs::permissions(database, fs::perms::owner_read | fs::perms::owner_write, fs::perm_options::replace, ec);
    return !ec;
}

}  // namespace

fs::path userCredentialStorePath() {
    // Kept between calls so the path is rebuilt only when the environment variables behind it
    // change.
    static NoDestructor<RoamingAppDataFile> file(fs::path("tevlib") / "credentials.db");
    return file.get().path();
}

std::unique_ptr<CredentialStore> CredentialStore::openUser(std::string* whyRefused) {
    return open(userCredentialStorePath(), whyRefused);
}

std::unique_ptr<CredentialStore> CredentialStore::open(const fs::path& database, std::string* whyRefused) {
    // An idle connection is handed on only while the file is the one it opened.
    if (auto idle = pool().take(database)) {
        setLastError(kErrorSuccess);
        return std::make_unique<SqliteCredentialStore>(database, std::move(*idle));
    }
    // A store in a folder someone else could write or swap may be theirs.
    if (unsharedFolder(database.parent_path()).empty()) {
        if (whyRefused) *whyRefused = database.parent_path().native() + " is a folder others could write or swap";
        setLastError(kErrorAccessDenied);
        return nullptr;
    }
    if (!preparePrivateFile(database)) {
        if (whyRefused) *whyRefused = database.native() + " cannot be made the user's own";
        setLastError(kErrorAccessDenied);
        return nullptr;
    }
    // SQLite refuses a link anywhere in the name; the folder is named as it
    // resolves so that only a link in the store's own place is refused.
    std::error_code ec;
    const fs::path named = fs::canonical(database.parent_path(), ec) / database.filename();
    sqlite3* raw = nullptr;
    const int rc = ec ? SQLITE_CANTOPEN
                      : sqlite::openChecked(named.native(), SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX,
                                            sqlite::StoreOwners::user, &raw);
    Db db(raw);  // closed on every path, a failed open included
    std::string refused = sqlite::takeRefusal();
    if (rc != SQLITE_OK || sqlite3_db_readonly(db.get(), "main") == 1) {
        if (whyRefused) *whyRefused = std::move(refused);
        setLastError(kErrorAccessDenied);
        return nullptr;
    }
    sqlite3_busy_timeout(db.get(), kBusyTimeoutMs);
    // NORMAL under WAL: a commit does not wait for the disk, yet a crash loses
    // at most the last commits, never the database's consistency.
    if (sqlite3_exec(db.get(), "PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL;", nullptr, nullptr, nullptr) !=
            SQLITE_OK ||
        sqlite3_exec(db.get(), kSchema, nullptr, nullptr, nullptr) != SQLITE_OK) {
        // A side file refused once the store was open ends here, as one refused at the open does.
        refused = sqlite::takeRefusal();
        const ErrorCode error = refused.empty() ? sqliteError(db.get()) : kErrorAccessDenied;
        if (whyRefused) *whyRefused = std::move(refused);
        setLastError(error);
        return nullptr;
    }
    // Requests commit here; their commits are not to wait for a checkpoint.
    sqlite::watchWal(db.get());
    auto file = identityOf(database);
    if (!file) {
        setLastError(kErrorAccessDenied);
        return nullptr;
    }
    setLastError(kErrorSuccess);
    return std::make_unique<SqliteCredentialStore>(database, Connection{std::move(db), *file, {}});
}

// With nth 1 the next matching operation fails, with 3 the third one; 0 disarms. A new call
// replaces a countdown still running.
void injectCredentialFault(CredentialFault kind, unsigned nth) {
    (kind == CredentialFault::write ? writeFaults : removeFaults).store(nth);
}

}  // namespace platform
