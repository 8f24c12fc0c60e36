// What the SQLite-backed stores share: owning handles, statement
// preparation and the mapping of SQLite's results to the layer's errors.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <sqlite3.h>
#include <string>

#include "platform/errors.h"

namespace platform::sqlite {

struct DbClose {
    void operator()(sqlite3* db) const { sqlite3_close_v2(db); }
};
using Db = std::unique_ptr<sqlite3, DbClose>;

struct StmtFinalize {
    void operator()(sqlite3_stmt* s) const { sqlite3_finalize(s); }
};
using Stmt = std::unique_ptr<sqlite3_stmt, StmtFinalize>;

// Statements compiled by this process so far, for tests and the benchmark.
inline std::atomic<std::uint64_t> compiledStatements{0};

// A prepared statement, or none when the text does not compile.
inline Stmt prepare(sqlite3* db, const char* sql) {
    compiledStatements.fetch_add(1, std::memory_order_relaxed);
    sqlite3_stmt* s = nullptr;
    if (sqlite3_prepare_v2(db, sql, -1, &s, nullptr) != SQLITE_OK) {
        sqlite3_finalize(s);
        return nullptr;
    }
    return Stmt(s);
}
inline Stmt prepare(sqlite3* db, const std::string& sql) { return prepare(db, sql.c_str()); }

// A connection's statements, each compiled at its first use and kept with the
// connection: compiling one costs more than running most of them.
template <std::size_t N>
class StatementCache {
public:
    // Statement `slot` of `sql`; null when it does not compile.
    sqlite3_stmt* get(sqlite3* db, std::size_t slot, const char* sql) {
        if (!statements_[slot]) statements_[slot] = prepare(db, sql);
        return statements_[slot].get();
    }

private:
    std::array<Stmt, N> statements_;
};

// One use of a kept statement. It is reset and its bindings cleared when the
// use ends, however it ends, so that it holds no snapshot, no lock and no copy
// of what was bound while it waits for its next use.
class StatementUse {
public:
    explicit StatementUse(sqlite3_stmt* s) : s_(s) {}
    ~StatementUse() {
        if (!s_) return;
        sqlite3_reset(s_);
        sqlite3_clear_bindings(s_);
    }
    StatementUse(const StatementUse&) = delete;
    StatementUse& operator=(const StatementUse&) = delete;
    sqlite3_stmt* get() const { return s_; }
    explicit operator bool() const { return s_ != nullptr; }

private:
    sqlite3_stmt* s_;
};

// The layer's error for the database's last failure.
inline ErrorCode errorOf(sqlite3* db) {
    const int rc = sqlite3_extended_errcode(db) & 0xFF;
    if (rc == SQLITE_BUSY || rc == SQLITE_LOCKED) return kErrorSharingViolation;
    if (rc == SQLITE_FULL) return kErrorDiskFull;
    if (rc == SQLITE_READONLY || rc == SQLITE_PERM || rc == SQLITE_CANTOPEN) return kErrorAccessDenied;
    return kErrorWriteFault;
}

inline std::string columnText(sqlite3_stmt* s, int col) {
    const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(s, col));
    return p ? std::string(p, static_cast<std::size_t>(sqlite3_column_bytes(s, col))) : std::string();
}

}  // namespace platform::sqlite
