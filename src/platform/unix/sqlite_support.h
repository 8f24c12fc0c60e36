// What the SQLite-backed stores share: owning handles, statement
// preparation and the mapping of SQLite's results to the layer's errors.
#pragma once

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

// A prepared statement, or none when the text does not compile.
inline Stmt prepare(sqlite3* db, const char* sql) {
    sqlite3_stmt* s = nullptr;
    if (sqlite3_prepare_v2(db, sql, -1, &s, nullptr) != SQLITE_OK) {
        sqlite3_finalize(s);
        return nullptr;
    }
    return Stmt(s);
}
inline Stmt prepare(sqlite3* db, const std::string& sql) { return prepare(db, sql.c_str()); }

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
