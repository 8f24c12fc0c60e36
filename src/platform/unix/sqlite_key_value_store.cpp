// The key/value store on SQLite: one database file, shared by every process
// of the machine through WAL journaling and a busy timeout.
#include "platform/key_value_store.h"

#include <sqlite3.h>
#include <sys/stat.h>

#include "platform/paths.h"
#include "platform/trusted_files.h"
#include "platform/unix/sqlite_checked_vfs.h"
#include "platform/unix/sqlite_support.h"
#include "platform/unix/syscalls.h"

namespace platform {
namespace {

namespace fs = std::filesystem;

// Milliseconds a call keeps retrying a locked database before it gives up with SQLITE_BUSY.
constexpr int kBusyTimeoutMs = 5000;

// NOCASE on the columns makes lookups and the primary keys ignore ASCII case, so "Abc" and "abc"
// share one row. The data column has no declared type, so SQLite applies no conversion: the text
// "007" stays text. Keys have a table of their own, so a key can exist without values.
constexpr const char* kSchema =
    "CREATE TABLE IF NOT EXISTS kv_keys(path TEXT NOT NULL PRIMARY KEY COLLATE NOCASE) WITHOUT ROWID;"
    "CREATE TABLE IF NOT EXISTS kv_values("
    " key TEXT NOT NULL COLLATE NOCASE, name TEXT NOT NULL COLLATE NOCASE,"
    " kind INTEGER NOT NULL, data, PRIMARY KEY(key, name)) WITHOUT ROWID;";

using sqlite::Db;
using sqlite::Stmt;
using sqlite::columnText;


// "SOFTWARE\\KESTA\\" and "SOFTWARE\\KESTA" name the same key.
std::string_view normalKey(std::string_view key) {
    while (!key.empty() && key.front() == '\\') key.remove_prefix(1);
    while (!key.empty() && key.back() == '\\') key.remove_suffix(1);
    // The result is a view into the caller's buffer and lives no longer than it. "\A\B\" becomes
    // "A\B"; a key made only of backslashes becomes empty, which stands for the root.
    return key;
}

// The length is passed because a string_view need not end in a zero byte. SQLITE_TRANSIENT makes
// SQLite take its own copy, so the view may go away before the statement is stepped.
void bind(sqlite3_stmt* s, int index, std::string_view text) {
    sqlite3_bind_text(s, index, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
}

// Rolls back unless committed, so a failed write leaves the store as it was.
class Transaction {
public:
    explicit Transaction(sqlite3* db) : db_(db) {
        // IMMEDIATE takes the write lock here, so waiting for another writer happens up front
        // under the busy timeout. A plain BEGIN would take it at the first write, after earlier
        // reads may have made the upgrade fail at once.
        ok_ = sqlite3_exec(db_, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) == SQLITE_OK;
    }
    ~Transaction() {
        if (ok_ && !done_) sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
    }
    Transaction(const Transaction&) = delete;
    Transaction& operator=(const Transaction&) = delete;
    bool started() const { return ok_; }
    bool commit() {
        // A failed COMMIT leaves done_ false, so the destructor still rolls back and the
        // connection isn't left inside an open transaction.
        done_ = sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr) == SQLITE_OK;
        return done_;
    }

private:
    // Borrowed: the connection must outlive the transaction.
    sqlite3* db_;
    bool ok_ = false;
    bool done_ = false;
};

class SqliteKeyValueStore final : public KeyValueStore {
public:
    explicit SqliteKeyValueStore(Db db) : db_(std::move(db)) {}

    ErrorCode readValue(std::string_view key, std::string_view name, StoredValue& out) override {
        Stmt s = prepare("SELECT kind, data FROM kv_values WHERE key = ?1 AND name = ?2");
        if (!s) return kErrorFileNotFound;  // a store without tables holds nothing
        bind(s.get(), 1, normalKey(key));
        bind(s.get(), 2, name);
        int rc = sqlite3_step(s.get());
        if (rc == SQLITE_DONE) return kErrorFileNotFound;
        if (rc != SQLITE_ROW) return kErrorReadFault;
        // The query puts data right after kind, the layout valueAt relies on.
        out = valueAt(s.get(), 0);
        return kErrorSuccess;
    }

    ErrorCode readText(std::string_view key, std::string_view name, std::string& out) override {
        StoredValue v;
        if (ErrorCode rc = readValue(key, name, v); rc != kErrorSuccess) return rc;
        if (v.kind != StoredValue::Kind::text) return kErrorUnsupportedType;
        out = std::move(v.text);
        return kErrorSuccess;
    }

    ErrorCode readAllValues(std::string_view key, std::vector<std::pair<std::string, StoredValue>>& out) override {
        // Tells a missing key from one without values: the latter succeeds with an empty list.
        if (!keyExists(key)) return kErrorFileNotFound;
        Stmt s = prepare("SELECT name, kind, data FROM kv_values WHERE key = ?1 ORDER BY name");
        if (!s) return kErrorReadFault;
        bind(s.get(), 1, normalKey(key));
        // Rows gather in a local vector, so a read that fails halfway leaves out untouched.
        std::vector<std::pair<std::string, StoredValue>> values;
        int rc;
        while ((rc = sqlite3_step(s.get())) == SQLITE_ROW)
            values.emplace_back(columnText(s.get(), 0), valueAt(s.get(), 1));
        if (rc != SQLITE_DONE) return kErrorReadFault;
        out = std::move(values);
        return kErrorSuccess;
    }

    bool keyExists(std::string_view key) override {
        Stmt s = prepare("SELECT 1 FROM kv_keys WHERE path = ?1");
        if (!s) return false;
        bind(s.get(), 1, normalKey(key));
        return sqlite3_step(s.get()) == SQLITE_ROW;
    }

    ErrorCode writeText(std::string_view key, std::string_view name, std::string_view text) override {
        return write(key, name, [&](sqlite3_stmt* s) {
            sqlite3_bind_int(s, 3, static_cast<int>(StoredValue::Kind::text));
            bind(s, 4, text);
        });
    }

    ErrorCode writeDword(std::string_view key, std::string_view name, std::uint32_t value) override {
        return write(key, name, [&](sqlite3_stmt* s) {
            sqlite3_bind_int(s, 3, static_cast<int>(StoredValue::Kind::dword));
            // Bound as 64 bits so that large values stay positive: 0xFFFFFFFF is stored as
            // 4294967295, where a 32-bit int would give -1.
            sqlite3_bind_int64(s, 4, static_cast<sqlite3_int64>(value));
        });
    }

    // A single statement commits by itself, so no Transaction is needed. The key's row stays even
    // when its last value goes.
    ErrorCode deleteValue(std::string_view key, std::string_view name) override {
        Stmt s = prepare("DELETE FROM kv_values WHERE key = ?1 AND name = ?2");
        if (!s) return writeError();
        bind(s.get(), 1, normalKey(key));
        bind(s.get(), 2, name);
        if (sqlite3_step(s.get()) != SQLITE_DONE) return writeError();
        // A DELETE that matches nothing also ends in SQLITE_DONE; only the change count shows that
        // the value was missing.
        return sqlite3_changes(db_.get()) > 0 ? kErrorSuccess : kErrorFileNotFound;
    }

    ErrorCode deleteKey(std::string_view key) override {
        const std::string_view k = normalKey(key);
        if (k.empty()) return kErrorAccessDenied;  // the root stays
        Transaction tx(db_.get());
        if (!tx.started()) return writeError();
        // Each statement takes the key and everything below it. For "A" the prefix compared is the
        // two characters "A\", so "A\B" matches and "AB" does not. Unlike LIKE, this gives % and _
        // in a key no special meaning. The result of substr carries no column collation, so NOCASE
        // is spelled out.
        const char* sql[] = {
            "DELETE FROM kv_values WHERE key = ?1 OR substr(key, 1, length(?1) + 1) = (?1 || '\\') COLLATE NOCASE",
            "DELETE FROM kv_keys WHERE path = ?1 OR substr(path, 1, length(?1) + 1) = (?1 || '\\') COLLATE NOCASE",
        };
        int removedKeys = 0;
        for (const char* q : sql) {
            Stmt s = prepare(q);
            if (!s) return writeError();
            bind(s.get(), 1, k);
            if (sqlite3_step(s.get()) != SQLITE_DONE) return writeError();
            // Overwritten on each pass, so after the loop it holds the count from kv_keys, the
            // second statement.
            removedKeys = sqlite3_changes(db_.get());
        }
        if (removedKeys == 0) return kErrorFileNotFound;
        return tx.commit() ? kErrorSuccess : writeError();
    }

private:
    // Shared by the typed writers: bindData fills ?3 (kind) and ?4 (data), the rest is bound here.
    // Key rows and value go in under one transaction, so an error on the way leaves neither.
    template <typename BindData>
    ErrorCode write(std::string_view key, std::string_view name, BindData bindData) {
        const std::string_view k = normalKey(key);
        Transaction tx(db_.get());
        if (!tx.started()) return writeError();
        Stmt addKey = prepare("INSERT OR IGNORE INTO kv_keys(path) VALUES(?1)");
        Stmt setValue = prepare("INSERT OR REPLACE INTO kv_values(key, name, kind, data) VALUES(?1, ?2, ?3, ?4)");
        if (!addKey || !setValue) return writeError();
        // The key and every key above it.
        for (std::size_t end = 0; end != std::string_view::npos;) {
            // Searching from end + 1 steps past the last separator. "A\B\C" gives "A", then "A\B",
            // then npos, for which substr returns the whole key and the loop ends. An empty key
            // yields one empty prefix, which is skipped.
            end = k.find('\\', end + 1);
            std::string_view prefix = k.substr(0, end);
            if (prefix.empty()) continue;
            // A statement that has been stepped must be reset before it takes new bindings;
            // without this the second prefix could not be bound.
            sqlite3_reset(addKey.get());
            bind(addKey.get(), 1, prefix);
            if (sqlite3_step(addKey.get()) != SQLITE_DONE) return writeError();
        }
        bind(setValue.get(), 1, k);
        bind(setValue.get(), 2, name);
        bindData(setValue.get());
        if (sqlite3_step(setValue.get()) != SQLITE_DONE) return writeError();
        // The error is read before tx is destroyed, so the rollback cannot replace the code of the
        // failed commit.
        return tx.commit() ? kErrorSuccess : writeError();
    }

    ErrorCode writeError() const { return sqlite::errorOf(db_.get()); }

    Stmt prepare(const char* sql) const { return sqlite::prepare(db_.get(), sql); }

    static StoredValue valueAt(sqlite3_stmt* s, int kindColumn) {
        StoredValue v;
        if (sqlite3_column_int(s, kindColumn) == static_cast<int>(StoredValue::Kind::dword)) {
            v.kind = StoredValue::Kind::dword;
            // Read as 64 bits and then narrowed, the reverse of writeDword; a 32-bit read is
            // signed.
            v.dword = static_cast<std::uint32_t>(sqlite3_column_int64(s, kindColumn + 1));
        } else {
            v.text = columnText(s, kindColumn + 1);
        }
        return v;
    }

    // Owns the connection. Statements are locals of the methods, so they are finalized before it
    // closes.
    Db db_;
};

Db openDb(const fs::path& database, KeyValueAccess access, std::string* whyRefused) {
    const bool writing = access == KeyValueAccess::readWrite;
    if (!writing && !fileExists(database)) {
        setLastError(kErrorFileNotFound);
        return nullptr;
    }
    if (writing && !createDirectories(database.parent_path())) {
        setLastError(kErrorAccessDenied);
        return nullptr;
    }
    // SQLite refuses a link anywhere in the name; the folder is named as it
    // resolves so that only a link in the store's own place is refused.
    std::error_code ec;
    // canonical needs an existing folder, which is why the directories are created first when
    // writing. A failure lands in ec and becomes SQLITE_CANTOPEN below, without an open being
    // tried.
    const fs::path named = fs::canonical(database.parent_path(), ec) / database.filename();
    sqlite3* raw = nullptr;
    int flags = (writing ? SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE : SQLITE_OPEN_READONLY) |
                SQLITE_OPEN_FULLMUTEX;
    int rc = ec ? SQLITE_CANTOPEN : sqlite::openChecked(named.native(), flags, sqlite::StoreOwners::rootOrUser, &raw);
    Db db(raw);  // closed on every path, a failed open included
    // Sets the last error itself when it returns true, so callers set their own only on false.
    // whyRefused may be null.
    const auto refused = [&] {
        std::string why = sqlite::takeRefusal();
        if (why.empty()) return false;
        if (whyRefused) *whyRefused = std::move(why);
        // Files someone else could have written count as missing for reading.
        setLastError(writing ? kErrorAccessDenied : kErrorFileNotFound);
        return true;
    };
    // A file the caller may not write opens read-only without complaint.
    if (rc != SQLITE_OK || (writing && sqlite3_db_readonly(db.get(), "main") == 1)) {
        if (!refused()) setLastError(kErrorAccessDenied);
        return nullptr;
    }
    sqlite3_busy_timeout(db.get(), kBusyTimeoutMs);
    if (writing && (sqlite3_exec(db.get(), "PRAGMA journal_mode=WAL", nullptr, nullptr, nullptr) != SQLITE_OK ||
                    sqlite3_exec(db.get(), kSchema, nullptr, nullptr, nullptr) != SQLITE_OK)) {
        if (!refused()) setLastError(kErrorAccessDenied);
        return nullptr;
    }
    // A reader meets the side files at its first read: a refused one is found now, not by every read.
    if (!writing && sqlite3_exec(db.get(), "PRAGMA schema_version", nullptr, nullptr, nullptr) != SQLITE_OK &&
        refused())
        return nullptr;
    return db;
}

}  // namespace

fs::path machineKeyValueStorePath() { return machineRoot() / "registry.db"; }

std::unique_ptr<KeyValueStore> KeyValueStore::openMachine(KeyValueAccess access, std::string* whyNotTrusted) {
    const fs::path store = machineKeyValueStorePath();
    fs::path checked = store;
    // Anything in its place, a link included, is checked, and what was checked
    // is opened. Nothing there is nothing to read: a store made after this look
    // was never checked.
    struct stat st {};
    // lstat does not follow links, so a link whose target is gone still counts as present and goes
    // through the check. With nothing there, a writer goes on with the plain path and openDb
    // creates the file.
    if (unix_sys::sysCalls().lstat(store.c_str(), &st) != 0) {
        if (access == KeyValueAccess::read) {
            setLastError(kErrorFileNotFound);
            return nullptr;
        }
    } else if (auto why = untrustedBecause(store, checked)) {
        if (whyNotTrusted) *whyNotTrusted = std::move(*why);
        setLastError(access == KeyValueAccess::read ? kErrorFileNotFound : kErrorAccessDenied);
        return nullptr;
    }
    Db db = openDb(checked, access, whyNotTrusted);
    if (!db) return nullptr;
    return std::make_unique<SqliteKeyValueStore>(std::move(db));
}

// Skips the untrustedBecause check of openMachine and drops the refusal text; the caller learns of
// a failure from the null result and the last error.
std::unique_ptr<KeyValueStore> KeyValueStore::open(const fs::path& database, KeyValueAccess access) {
    Db db = openDb(database, access, nullptr);
    if (!db) return nullptr;
    return std::make_unique<SqliteKeyValueStore>(std::move(db));
}

}  // namespace platform
