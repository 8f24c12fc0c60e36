// The SQLite file layer the stores open their databases through: SQLite's own
// Unix layer, except that a database, its "-wal", "-shm" and "-journal" are
// used only when each is a regular file of an owner the store accepts with a
// single name. A file in another user's hands could feed the store what they
// wrote, read what it writes, or hold its locks so that every open waits.
//
// A journal or WAL is opened through the platform's safe open and checked on
// the handle SQLite then uses. The database and its "-shm" stay SQLite's
// own, for their locks: each is looked at, without following links, before
// SQLite opens it and again after, and must be the same file both times.
#pragma once

#include <sqlite3.h>
#include <string>

namespace platform::sqlite {

enum class StoreOwners {
    user,        // the user's own files only
    rootOrUser,  // an administrator's too, for the machine-wide store
};

// The name to pass to sqlite3_open_v2() for a store of `owners`; registered at
// the first call.
const char* checkedVfs(StoreOwners owners);

// sqlite3_open_v2() of `database` through the layer for `owners`, never
// through a symbolic link.
int openChecked(const std::string& database, int flags, StoreOwners owners, sqlite3** db);

// Why the last open on this thread was refused (emptied by the call), or an
// empty text when nothing was refused.
std::string takeRefusal();

}  // namespace platform::sqlite
