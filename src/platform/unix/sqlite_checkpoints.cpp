#include "platform/unix/sqlite_checkpoints.h"

#include <condition_variable>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>

#include "platform/no_destructor.h"
#include "platform/thread_name.h"
#include "platform/unix/sqlite_checked_vfs.h"
#include "platform/unix/sqlite_support.h"

namespace platform::sqlite {
namespace {

// SQLite's own threshold for its automatic checkpoint.
constexpr int kCheckpointPages = 1000;

void checkpoint(sqlite3* db) { sqlite3_wal_checkpoint_v2(db, nullptr, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr); }

// One thread, started at the first long WAL, with a connection of its own to
// the database asked for last. A passive checkpoint waits for nobody: what a
// reader still needs is copied at a later one. Never destroyed: the thread
// may be checkpointing while the process exits, which SQLite survives as it
// survives a crash.
class Checkpointer {
public:
    // Called from a commit: must not wait for a checkpoint.
    void request(const char* database) {
        std::unique_lock<std::mutex> guard(lock_);
        pending_ = database;
        if (!started_) {
            try {
                std::thread([this] { run(); }).detach();
                started_ = true;
            } catch (const std::system_error&) {
                return;  // no thread: the WAL waits for the next long one
            }
        }
        wake_.notify_one();
    }

private:
    void run() {
        setCurrentThreadName("tevlib-wal");
        std::unique_lock<std::mutex> guard(lock_);
        for (;;) {
            wake_.wait(guard, [&] { return !pending_.empty(); });
            std::string database;
            database.swap(pending_);
            guard.unlock();
            if (database != path_ || !db_) {
                db_.reset();
                sqlite3* raw = nullptr;
                // The database exists: it was just written. It is never created here, nor
                // reached through a link put in its place since, nor through side files
                // that are not the user's.
                openChecked(database, SQLITE_OPEN_READWRITE | SQLITE_OPEN_FULLMUTEX, StoreOwners::user, &raw);
                db_.reset(raw);
                // A connection finds the WAL at its first read; till then it has none to checkpoint.
                if (sqlite3_exec(db_.get(), "PRAGMA schema_version", nullptr, nullptr, nullptr) != SQLITE_OK) db_.reset();
                path_ = database;
            }
            if (db_) checkpoint(db_.get());
            guard.lock();
        }
    }

    std::mutex lock_;
    std::condition_variable wake_;
    std::string pending_;  // empty: nothing asked
    bool started_ = false;
    // The thread's own.
    std::string path_;
    Db db_;
};

Checkpointer& checkpointer() {
    static NoDestructor<Checkpointer> instance;
    return instance.get();
}

int onCommit(void*, sqlite3* db, const char* schema, int pages) {
    if (pages >= kCheckpointPages) {
        if (const char* file = sqlite3_db_filename(db, schema); file && *file) checkpointer().request(file);
    }
    return SQLITE_OK;
}

}  // namespace

void watchWal(sqlite3* db) {
    // Replaces the automatic checkpoint, which is a hook like this one.
    sqlite3_wal_hook(db, &onCommit, nullptr);
}

}  // namespace platform::sqlite
