#include "platform/unix/sqlite_checked_vfs.h"

#include <cerrno>
#include <mutex>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/unix/safe_open.h"

namespace platform::sqlite {
namespace {

thread_local std::string lastRefusal;

// The first reason an open gives is the one reported.
void refuse(std::string why) {
    if (lastRefusal.empty()) lastRefusal = std::move(why);
}

bool ownerAccepted(uid_t owner, StoreOwners owners) {
    return owner == ::geteuid() || (owners == StoreOwners::rootOrUser && owner == 0);
}

// One look at a name: what is there, if anything, and whether it may be used.
struct Look {
    bool refused = false;
    bool present = false;
    dev_t device = 0;
    ino_t inode = 0;
    bool sameFileAs(const Look& other) const { return device == other.device && inode == other.inode; }
};

Look look(const std::string& path, StoreOwners owners) {
    Look at;
    struct stat st {};
    if (!unix_sys::examineNoFollow(path, st)) {
        if (errno != ENOENT) {
            refuse(path + " cannot be examined");
            at.refused = true;
        }
        return at;  // missing: SQLite makes it, and it is looked at again then
    }
    const char* why = nullptr;
    if (S_ISLNK(st.st_mode)) why = "is a symbolic link";
    else if (!S_ISREG(st.st_mode)) why = "is not a regular file";
    else if (!ownerAccepted(st.st_uid, owners)) why = "is owned by another user";
    else if (st.st_nlink != 1) why = "has more than one link";
    if (why) {
        refuse(path + " " + why);
        at.refused = true;
        return at;
    }
    at.present = true;
    at.device = st.st_dev;
    at.inode = st.st_ino;
    return at;
}

// After SQLite opened `path`: what it opened passes, and is what was looked at
// before when something was there.
bool stillAccepted(const std::string& path, const Look& before, StoreOwners owners) {
    const Look after = look(path, owners);
    if (after.refused) return false;
    if (!after.present || (before.present && !after.sameFileAs(before))) {
        refuse(path + " was replaced while it was opened");
        return false;
    }
    return true;
}

struct Layer {
    sqlite3_vfs vfs;
    sqlite3_vfs* real;
    StoreOwners owners;
};

Layer& layerOf(sqlite3_vfs* vfs) { return *static_cast<Layer*>(vfs->pAppData); }
sqlite3_vfs* realOf(sqlite3_vfs* vfs) { return layerOf(vfs).real; }

// A database file: SQLite's own, followed in memory by the real layer's
// file, with the "-shm" looked at when SQLite first maps it. The real layer
// opens the "-shm" itself, through no call of ours.
struct DatabaseFile {
    sqlite3_file base;
    const char* name;  // SQLite keeps it unchanged until the file is closed
    StoreOwners owners;
    bool shmAccepted;
    bool shmRefused;
    sqlite3_file* real() { return reinterpret_cast<sqlite3_file*>(this + 1); }
};
static_assert(sizeof(DatabaseFile) % alignof(sqlite3_int64) == 0, "the real file must stay aligned");

sqlite3_file* realFile(sqlite3_file* f) { return reinterpret_cast<DatabaseFile*>(f)->real(); }
const sqlite3_io_methods& realMethods(sqlite3_file* f) { return *realFile(f)->pMethods; }

int fileClose(sqlite3_file* f) { return realMethods(f).xClose(realFile(f)); }
int fileRead(sqlite3_file* f, void* p, int n, sqlite3_int64 at) { return realMethods(f).xRead(realFile(f), p, n, at); }
int fileWrite(sqlite3_file* f, const void* p, int n, sqlite3_int64 at) {
    return realMethods(f).xWrite(realFile(f), p, n, at);
}
int fileTruncate(sqlite3_file* f, sqlite3_int64 size) { return realMethods(f).xTruncate(realFile(f), size); }
int fileSync(sqlite3_file* f, int flags) { return realMethods(f).xSync(realFile(f), flags); }
int fileSize(sqlite3_file* f, sqlite3_int64* size) { return realMethods(f).xFileSize(realFile(f), size); }
int fileLock(sqlite3_file* f, int level) { return realMethods(f).xLock(realFile(f), level); }
int fileUnlock(sqlite3_file* f, int level) { return realMethods(f).xUnlock(realFile(f), level); }
int fileCheckReservedLock(sqlite3_file* f, int* out) { return realMethods(f).xCheckReservedLock(realFile(f), out); }
int fileControl(sqlite3_file* f, int op, void* arg) { return realMethods(f).xFileControl(realFile(f), op, arg); }
int fileSectorSize(sqlite3_file* f) { return realMethods(f).xSectorSize(realFile(f)); }
int fileDeviceCharacteristics(sqlite3_file* f) { return realMethods(f).xDeviceCharacteristics(realFile(f)); }

int fileShmMap(sqlite3_file* f, int page, int pageSize, int extend, void volatile** out) {
    auto* db = reinterpret_cast<DatabaseFile*>(f);
    const sqlite3_io_methods& real = realMethods(f);
    if (real.iVersion < 2) return SQLITE_IOERR_SHMOPEN;
    if (db->shmRefused) return SQLITE_IOERR_SHMOPEN;
    if (db->shmAccepted) return real.xShmMap(db->real(), page, pageSize, extend, out);
    // Another user's "-shm" would let them hold the WAL's locks, and every
    // reader and writer would wait for them.
    const std::string shm = std::string(db->name) + "-shm";
    const Look before = look(shm, db->owners);
    if (before.refused) {
        db->shmRefused = true;
        return SQLITE_IOERR_SHMOPEN;
    }
    const int rc = real.xShmMap(db->real(), page, pageSize, extend, out);
    if (rc != SQLITE_OK) return rc;
    if (!stillAccepted(shm, before, db->owners)) {
        db->shmRefused = true;
        real.xShmUnmap(db->real(), 0);
        *out = nullptr;
        return SQLITE_IOERR_SHMOPEN;
    }
    db->shmAccepted = true;
    return rc;
}
int fileShmLock(sqlite3_file* f, int offset, int n, int flags) {
    return realMethods(f).xShmLock(realFile(f), offset, n, flags);
}
void fileShmBarrier(sqlite3_file* f) { realMethods(f).xShmBarrier(realFile(f)); }
int fileShmUnmap(sqlite3_file* f, int deleteFlag) { return realMethods(f).xShmUnmap(realFile(f), deleteFlag); }
int fileFetch(sqlite3_file* f, sqlite3_int64 at, int n, void** out) {
    if (realMethods(f).iVersion < 3) {
        *out = nullptr;
        return SQLITE_OK;
    }
    return realMethods(f).xFetch(realFile(f), at, n, out);
}
int fileUnfetch(sqlite3_file* f, sqlite3_int64 at, void* p) {
    if (realMethods(f).iVersion < 3) return SQLITE_OK;
    return realMethods(f).xUnfetch(realFile(f), at, p);
}

const sqlite3_io_methods kDatabaseMethods = {
    3,           fileClose,        fileRead,
    fileWrite,   fileTruncate,     fileSync,
    fileSize,    fileLock,         fileUnlock,
    fileCheckReservedLock,         fileControl,
    fileSectorSize,                fileDeviceCharacteristics,
    fileShmMap,  fileShmLock,      fileShmBarrier,
    fileShmUnmap, fileFetch,       fileUnfetch,
};

constexpr const char* kSideFileSuffixes[] = {"-wal", "-journal", "-shm"};

int layerOpen(sqlite3_vfs* vfs, const char* name, sqlite3_file* file, int flags, int* outFlags) {
    sqlite3_vfs* real = realOf(vfs);
    file->pMethods = nullptr;
    if (!name) return real->xOpen(real, name, file, flags, outFlags);  // a nameless temporary file
    const StoreOwners owners = layerOf(vfs).owners;
    const Look before = look(name, owners);
    if (before.refused) return SQLITE_CANTOPEN;
    const bool database = (flags & SQLITE_OPEN_MAIN_DB) != 0;
    if (!database) {
        // A journal or WAL goes straight to the real layer, in the room kept for it.
        const int rc = real->xOpen(real, name, file, flags, outFlags);
        if (rc != SQLITE_OK) return rc;
        if (!stillAccepted(name, before, owners)) {
            file->pMethods->xClose(file);
            file->pMethods = nullptr;
            return SQLITE_CANTOPEN;
        }
        return SQLITE_OK;
    }
    // The side files are looked at before anything of the store is used:
    // one that is not the store's refuses the store at once.
    for (const char* suffix : kSideFileSuffixes) {
        if (look(std::string(name) + suffix, owners).refused) return SQLITE_CANTOPEN;
    }
    auto* db = reinterpret_cast<DatabaseFile*>(file);
    db->name = name;
    db->owners = owners;
    db->shmAccepted = false;
    db->shmRefused = false;
    sqlite3_file* inner = db->real();
    inner->pMethods = nullptr;
    const int rc = real->xOpen(real, name, inner, flags, outFlags);
    if (rc != SQLITE_OK) return rc;
    if (!stillAccepted(name, before, owners)) {
        inner->pMethods->xClose(inner);
        return SQLITE_CANTOPEN;
    }
    file->pMethods = &kDatabaseMethods;
    return SQLITE_OK;
}

int layerDelete(sqlite3_vfs* vfs, const char* name, int syncDir) {
    return realOf(vfs)->xDelete(realOf(vfs), name, syncDir);
}
int layerAccess(sqlite3_vfs* vfs, const char* name, int flags, int* out) {
    return realOf(vfs)->xAccess(realOf(vfs), name, flags, out);
}
int layerFullPathname(sqlite3_vfs* vfs, const char* name, int n, char* out) {
    return realOf(vfs)->xFullPathname(realOf(vfs), name, n, out);
}
void* layerDlOpen(sqlite3_vfs* vfs, const char* name) { return realOf(vfs)->xDlOpen(realOf(vfs), name); }
void layerDlError(sqlite3_vfs* vfs, int n, char* out) { realOf(vfs)->xDlError(realOf(vfs), n, out); }
void (*layerDlSym(sqlite3_vfs* vfs, void* handle, const char* symbol))(void) {
    return realOf(vfs)->xDlSym(realOf(vfs), handle, symbol);
}
void layerDlClose(sqlite3_vfs* vfs, void* handle) { realOf(vfs)->xDlClose(realOf(vfs), handle); }
int layerRandomness(sqlite3_vfs* vfs, int n, char* out) { return realOf(vfs)->xRandomness(realOf(vfs), n, out); }
int layerSleep(sqlite3_vfs* vfs, int micros) { return realOf(vfs)->xSleep(realOf(vfs), micros); }
int layerCurrentTime(sqlite3_vfs* vfs, double* out) { return realOf(vfs)->xCurrentTime(realOf(vfs), out); }
int layerGetLastError(sqlite3_vfs* vfs, int n, char* out) {
    return realOf(vfs)->xGetLastError(realOf(vfs), n, out);
}
int layerCurrentTimeInt64(sqlite3_vfs* vfs, sqlite3_int64* out) {
    return realOf(vfs)->xCurrentTimeInt64(realOf(vfs), out);
}

// Both layers, registered once; never destroyed, as SQLite keeps pointers to them.
Layer* layers() {
    static Layer all[2];
    static std::once_flag once;
    std::call_once(once, [] {
        sqlite3_vfs* real = sqlite3_vfs_find("unix");
        if (!real) real = sqlite3_vfs_find(nullptr);
        const char* names[2] = {"tevlib-user", "tevlib-machine"};
        for (int i = 0; i < 2; ++i) {
            Layer& l = all[i];
            l.real = real;
            l.owners = i == 0 ? StoreOwners::user : StoreOwners::rootOrUser;
            sqlite3_vfs& v = l.vfs;
            v.iVersion = 2;  // no system-call overrides through this layer
            v.szOsFile = static_cast<int>(sizeof(DatabaseFile)) + real->szOsFile;
            v.mxPathname = real->mxPathname;
            v.zName = names[i];
            v.pAppData = &l;
            v.xOpen = layerOpen;
            v.xDelete = layerDelete;
            v.xAccess = layerAccess;
            v.xFullPathname = layerFullPathname;
            v.xDlOpen = layerDlOpen;
            v.xDlError = layerDlError;
            v.xDlSym = layerDlSym;
            v.xDlClose = layerDlClose;
            v.xRandomness = layerRandomness;
            v.xSleep = layerSleep;
            v.xCurrentTime = layerCurrentTime;
            v.xGetLastError = layerGetLastError;
            v.xCurrentTimeInt64 = layerCurrentTimeInt64;
            sqlite3_vfs_register(&v, 0);
        }
    });
    return all;
}

}  // namespace

const char* checkedVfs(StoreOwners owners) {
    return layers()[owners == StoreOwners::user ? 0 : 1].vfs.zName;
}

int openChecked(const std::string& database, int flags, StoreOwners owners, sqlite3** db) {
    lastRefusal.clear();
    const int rc = sqlite3_open_v2(database.c_str(), db, flags | SQLITE_OPEN_NOFOLLOW, checkedVfs(owners));
    if (rc != SQLITE_OK && sqlite3_extended_errcode(*db) == SQLITE_CANTOPEN_SYMLINK)
        refuse(database + " is reached through a symbolic link");
    return rc;
}

std::string takeRefusal() {
    std::string why;
    why.swap(lastRefusal);
    return why;
}

}  // namespace platform::sqlite
