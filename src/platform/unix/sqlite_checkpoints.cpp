#include "platform/unix/sqlite_checkpoints.h"

#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <thread>

#include "platform/file.h"
#include "platform/no_destructor.h"
#include "platform/thread_name.h"
#include "platform/unix/sqlite_checked_vfs.h"
#include "platform/unix/sqlite_support.h"

namespace platform::sqlite {
namespace {

// SQLite's own threshold for its automatic checkpoint: past it the thread is asked.
constexpr int kCheckpointPages = 1000;
// A WAL only starts over at a write that finds every frame copied. Commits back
// to back always add frames while the thread copies, so past this the thread has
// fallen behind and the committing connection checkpoints itself, between its
// commit and its next write, as SQLite's automatic checkpoint does. (A blocking
// checkpoint on the thread would not bound it: it waits for the write lock by
// SQLite's polling busy handler, which writers back to back can starve.)
constexpr int kWriterCheckpointPages = 2 * kCheckpointPages;
// What a WAL keeps of its file when it starts over (journal_size_limit): about
// kWriterCheckpointPages pages of 4 KiB, so one large commit does not leave its
// size behind.
constexpr sqlite3_int64 kKeptWalBytes = sqlite3_int64{8} << 20;
// A WAL this long came from one large commit, not from commits the writers let
// it gather: once copied it is cut back at once, not at the next write.
constexpr int kCutBackPages = 2 * kWriterCheckpointPages;

struct Checkpoint {
    int logFrames = 0;
    int copiedFrames = 0;
};

std::optional<Checkpoint> checkpoint(sqlite3* db, const char* schema, int mode) {
    Checkpoint done;
    if (sqlite3_wal_checkpoint_v2(db, schema, mode, &done.logFrames, &done.copiedFrames) != SQLITE_OK)
        return std::nullopt;
    return done;
}

// Held around every checkpoint of this process. SQLite runs one checkpoint
// at a time and answers a passive one that finds another running with "busy",
// so a writer that has to checkpoint waits for the thread's to end rather than
// skip its own while the WAL grows.
std::mutex& checkpointing() {
    static NoDestructor<std::mutex> lock;
    return lock.get();
}

bool sameFile(const std::optional<FileVersion>& a, const std::optional<FileVersion>& b) {
    return a && b && a->device == b->device && a->inode == b->inode;
}

// One thread, started at the first long WAL, with a connection of its own to
// the database asked for last. A passive checkpoint waits for nobody: what a
// reader still needs is copied at a later one. Never destroyed: the thread
// may be checkpointing while the process exits, which SQLite survives as it
// survives a crash.
class Checkpointer {
public:
    // Called from a commit: must not wait for a checkpoint. `cutBack`: the WAL
    // was copied whole but is far longer than it keeps.
    void request(const char* database, bool cutBack) {
        std::unique_lock<std::mutex> guard(lock_);
        if (pending_ != database) cutBack_ = false;
        pending_ = database;
        cutBack_ = cutBack_ || cutBack;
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
            const bool cutBack = std::exchange(cutBack_, false);
            guard.unlock();
            // A store removed and made again has the same path but another file,
            // whose WAL this connection would never see.
            const std::optional<FileVersion> now = fileVersion(database, false);
            if (database != path_ || !db_ || !sameFile(now, file_)) reopen(database, now);
            if (db_) {
                const std::lock_guard<std::mutex> one(checkpointing());
                checkpoint(db_.get(), nullptr, SQLITE_CHECKPOINT_PASSIVE);
                // The next write may never come to cut the WAL back. With no busy
                // handler this gives way at once to a writer or a reader of the WAL.
                if (cutBack) checkpoint(db_.get(), nullptr, SQLITE_CHECKPOINT_TRUNCATE);
            }
            guard.lock();
        }
    }

    // `file` was looked at before the open: should the path be replaced in
    // between, the next request finds them differ and opens again.
    void reopen(const std::string& database, const std::optional<FileVersion>& file) {
        db_.reset();
        path_ = database;
        file_ = file;
        if (!file) return;
        sqlite3* raw = nullptr;
        // The database exists: it was just written. It is never created here, nor
        // reached through a link put in its place since, nor through side files
        // that are not the user's.
        openChecked(database, SQLITE_OPEN_READWRITE | SQLITE_OPEN_FULLMUTEX, StoreOwners::user, &raw);
        db_.reset(raw);
        // A connection finds the WAL at its first read; till then it has none to checkpoint.
        if (sqlite3_exec(db_.get(), "PRAGMA schema_version", nullptr, nullptr, nullptr) != SQLITE_OK) db_.reset();
    }

    std::mutex lock_;
    std::condition_variable wake_;
    std::string pending_;  // empty: nothing asked
    bool cutBack_ = false;
    bool started_ = false;
    // The thread's own.
    std::string path_;
    std::optional<FileVersion> file_;  // what path_ named when db_ was opened
    Db db_;
};

Checkpointer& checkpointer() {
    static NoDestructor<Checkpointer> instance;
    return instance.get();
}

int onCommit(void*, sqlite3* db, const char* schema, int pages) {
    if (pages < kCheckpointPages) return SQLITE_OK;
    const char* file = sqlite3_db_filename(db, schema);
    if (!file || !*file) return SQLITE_OK;
    if (pages < kWriterCheckpointPages) {
        checkpointer().request(file, false);
        return SQLITE_OK;
    }
    // The thread has fallen behind, or one commit made the WAL this long.
    std::unique_lock<std::mutex> one(checkpointing());
    const auto done = checkpoint(db, schema, SQLITE_CHECKPOINT_PASSIVE);
    one.unlock();
    if (done && done->copiedFrames == done->logFrames && done->logFrames >= kCutBackPages)
        checkpointer().request(file, true);
    return SQLITE_OK;
}

}  // namespace

void watchWal(sqlite3* db) {
    // Replaces the automatic checkpoint, which is a hook like this one.
    sqlite3_wal_hook(db, &onCommit, nullptr);
    // Each connection cuts the WAL back when it starts it over.
    sqlite3_exec(db, ("PRAGMA journal_size_limit=" + std::to_string(kKeptWalBytes)).c_str(), nullptr, nullptr, nullptr);
}

}  // namespace platform::sqlite
