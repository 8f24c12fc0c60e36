// WAL checkpoints away from the connections that write: a connection handed to
// watchWal() no longer checkpoints when a commit leaves the WAL long (the
// checkpoint's two syncs would fall on the request that made that commit); a
// thread of its own checkpoints the database instead. Only when commits come
// faster than that thread copies them does the committing connection
// checkpoint itself, so the WAL stays bounded under any rate of commits.
#pragma once

#include <sqlite3.h>

namespace platform::sqlite {

void watchWal(sqlite3* db);

}  // namespace platform::sqlite
