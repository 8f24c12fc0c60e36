/*
 * Wraps SQLite's Unix VFS in two registered layers that differ only in the owners they accept.
 * openChecked() clears the thread's refusal text and opens through one of them; layerOpen() then
 * sends journals and WALs to the SideFile code and gives databases a DatabaseFile that forwards to
 * the real layer. Files opened by name are compared by device and inode through look() before the
 * open and stillAccepted() after it, and fileShmMap() does the same at the first mapping. The
 * first reason for a refusal stays in lastRefusal until takeRefusal() on the same thread, so both
 * calls belong on one thread.
 */
#include "platform/unix/sqlite_checked_vfs.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <mutex>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/errors.h"
#include "platform/unix/safe_open.h"
#include "platform/unix/syscalls.h"

namespace platform::sqlite {
namespace {

// Per thread, because SQLite's callbacks return only an error code: the text travels beside it,
// and opens running on other threads cannot mix their reasons in.
thread_local std::string lastRefusal;

// The first reason an open gives is the one reported.
void refuse(std::string why) {
    if (lastRefusal.empty()) lastRefusal = std::move(why);
}

// With an effective user of 1000, a file of user 0 passes for rootOrUser and fails for user, while
// one of user 1001 fails for both.
bool ownerAccepted(uid_t owner, StoreOwners owners) {
    return owner == ::geteuid() || (owners == StoreOwners::rootOrUser && owner == 0);
}

// One look at a name: what is there, if anything, and whether it may be used.
struct Look {
    // refused and present are never both set. Both false means the name was missing, and device
    // and inode mean something only when present is true.
    bool refused = false;
    bool present = false;
    dev_t device = 0;
    ino_t inode = 0;
    // Inode numbers are unique only within one filesystem, so the device has to match as well.
    bool sameFileAs(const Look& other) const { return device == other.device && inode == other.inode; }
};

// Judges the name itself, since examineNoFollow() reports on a link rather than on its target. A
// refusal also records its text through refuse(), so callers only have to return an error.
Look look(const std::string& path, StoreOwners owners) {
    Look at;
    struct stat st {};
    if (!unix_sys::examineNoFollow(path, st)) {
        // Only ENOENT counts as missing. Another failure, such as EACCES on a folder, leaves open
        // what is there and therefore refuses. This relies on examineNoFollow() keeping errno
        // across its close.
        if (errno != ENOENT) {
            refuse(path + " cannot be examined");
            at.refused = true;
        }
        return at;  // missing: SQLite makes it, and it is looked at again then
    }
    // The first test that fails names the reason. The type comes before owner and link count, so a
    // foreign symbolic link is reported as a link.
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
    // A file that was missing before may exist now, as SQLite may have created it, and look() has
    // just checked it. Seen as inode 50 before and 51 after, it was swapped and is refused; gone
    // after the open, it is refused too.
    if (!after.present || (before.present && !after.sameFileAs(before))) {
        refuse(path + " was replaced while it was opened");
        return false;
    }
    return true;
}

// One registered layer: the table SQLite calls, the layer that does the work and the owners this
// one accepts. vfs.pAppData points back to the Layer holding it, so a Layer must not move once
// registered.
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
    // The real layer's file starts at the first byte after this struct. That memory exists only
    // because layers() adds the real szOsFile to the size SQLite allocates.
    sqlite3_file* real() { return reinterpret_cast<sqlite3_file*>(this + 1); }
};
// With 8-byte pointers and a 4-byte enum the fields take 8 + 8 + 4 + 1 + 1 = 22 bytes, padded to
// 24, so the real file starts at a multiple of 8. A new field has to keep that.
static_assert(sizeof(DatabaseFile) % alignof(sqlite3_int64) == 0, "the real file must stay aligned");

// Valid only for a file whose methods are kDatabaseMethods. Nameless and other pass-through files
// carry the real layer's methods directly and have no DatabaseFile in front.
sqlite3_file* realFile(sqlite3_file* f) { return reinterpret_cast<DatabaseFile*>(f)->real(); }
const sqlite3_io_methods& realMethods(sqlite3_file* f) { return *realFile(f)->pMethods; }

// The forwarders pass the inner file, never `f`: the real layer casts its argument to its own
// struct and would read DatabaseFile's fields as its own.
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

// SQLite calls this for each region of the "-shm" it needs. The first successful mapping decides
// for the connection: shmAccepted lets later calls straight through, shmRefused fails them without
// another look.
int fileShmMap(sqlite3_file* f, int page, int pageSize, int extend, void volatile** out) {
    auto* db = reinterpret_cast<DatabaseFile*>(f);
    const sqlite3_io_methods& real = realMethods(f);
    // Methods of version 1 end before xShmMap, so the pointer must not be read.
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
    // The real layer opens or creates the file here, by name, which is why the name is looked at
    // on both sides of the call. Another error sets neither flag, so the next call starts again
    // with a fresh look.
    const int rc = real.xShmMap(db->real(), page, pageSize, extend, out);
    // A "-shm" only readable is mapped all the same, and answered "read-only".
    if (rc != SQLITE_OK && rc != SQLITE_READONLY) return rc;
    if (!stillAccepted(shm, before, db->owners)) {
        db->shmRefused = true;
        // The mapping already exists, so it is undone before failing. The 0 leaves the file on
        // disk, as it may belong to someone else.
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
    // SQLITE_OK with a null page tells SQLite that no memory mapping is available, and it reads
    // through xRead instead.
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

// Claims version 3 whatever the real layer offers, so fileShmMap(), fileFetch() and fileUnfetch()
// check the real version themselves before using the newer slots.
const sqlite3_io_methods kDatabaseMethods = {
    3,           fileClose,        fileRead,
    fileWrite,   fileTruncate,     fileSync,
    fileSize,    fileLock,         fileUnlock,
    fileCheckReservedLock,         fileControl,
    fileSectorSize,                fileDeviceCharacteristics,
    fileShmMap,  fileShmLock,      fileShmBarrier,
    fileShmUnmap, fileFetch,       fileUnfetch,
};

// A journal or WAL, opened through the platform's safe open and checked on
// the handle it is then used through. SQLite takes no locks on these files:
// those of a WAL are in the "-shm".
struct SideFile {
    sqlite3_file base;
    int fd;
    bool syncFolder;   // the folder's entry is synced with the first sync, as SQLite's own layer does
    const char* name;  // SQLite keeps it unchanged until the file is closed
};

SideFile& side(sqlite3_file* f) { return *reinterpret_cast<SideFile*>(f); }

int sideClose(sqlite3_file* f) {
    unix_sys::sysCalls().close(side(f).fd);
    side(f).fd = -1;
    return SQLITE_OK;
}

// Loops because pread may return less than was asked. Asked for 100 bytes where 60 remain, it
// reads 60, gets 0 at the end of the file, zeroes the other 40 and answers
// SQLITE_IOERR_SHORT_READ, which SQLite tells apart from a real read error.
int sideRead(sqlite3_file* f, void* p, int n, sqlite3_int64 at) {
    auto* out = static_cast<char*>(p);
    std::size_t got = 0;
    const auto want = static_cast<std::size_t>(n);
    while (got < want) {
        const ssize_t r = unix_sys::sysCalls().pread(side(f).fd, out + got, want - got, static_cast<off_t>(at) + got);
        if (r < 0 && errno == EINTR) continue;
        if (r < 0) return SQLITE_IOERR_READ;
        if (r == 0) break;
        got += static_cast<std::size_t>(r);
    }
    if (got == want) return SQLITE_OK;
    std::memset(out + got, 0, want - got);  // SQLite reads past the end as zeros
    return SQLITE_IOERR_SHORT_READ;
}

int sideWrite(sqlite3_file* f, const void* p, int n, sqlite3_int64 at) {
    const auto* in = static_cast<const char*>(p);
    std::size_t put = 0;
    const auto want = static_cast<std::size_t>(n);
    while (put < want) {
        // A partial write moves the buffer and the file offset together: after 1000 of 4096 bytes,
        // the next call writes 3096 bytes from in + 1000 at offset at + 1000.
        const ssize_t w = unix_sys::sysCalls().pwrite(side(f).fd, in + put, want - put, static_cast<off_t>(at) + put);
        if (w < 0 && errno == EINTR) continue;
        if (w < 0 && errno == ENOSPC) return SQLITE_FULL;
        // Zero counts as failure too; otherwise a descriptor that takes nothing would keep the
        // loop running forever.
        if (w <= 0) return SQLITE_IOERR_WRITE;
        put += static_cast<std::size_t>(w);
    }
    return SQLITE_OK;
}

int sideTruncate(sqlite3_file* f, sqlite3_int64 size) {
    return unix_sys::sysCalls().ftruncate(side(f).fd, static_cast<off_t>(size)) == 0 ? SQLITE_OK
                                                                                     : SQLITE_IOERR_TRUNCATE;
}

// The file goes first, then once the folder that holds its name: without the folder's sync, a
// crash could lose a new journal's entry even though its contents had reached the disk.
int sideSync(sqlite3_file* f, int) {
    SideFile& file = side(f);
    if (unix_sys::sysCalls().fsync(file.fd) != 0) return SQLITE_IOERR_FSYNC;
    if (file.syncFolder) {
        // Cleared before the attempt, so a folder that cannot be opened is not tried again at each
        // sync.
        file.syncFolder = false;
        // Only durability is at stake: a folder that cannot be synced is no failure.
        const std::string folder = std::filesystem::path(file.name).parent_path().native();
        const int dir = unix_sys::sysCalls().open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW, 0);
        if (dir >= 0) {
            unix_sys::sysCalls().fsync(dir);
            unix_sys::sysCalls().close(dir);
        }
    }
    return SQLITE_OK;
}

int sideFileSize(sqlite3_file* f, sqlite3_int64* size) {
    struct stat st {};
    if (unix_sys::sysCalls().fstat(side(f).fd, &st) != 0) return SQLITE_IOERR_FSTAT;
    *size = st.st_size;
    return SQLITE_OK;
}

// Stands in both the xLock and the xUnlock slot of kSideMethods.
int sideLock(sqlite3_file*, int) { return SQLITE_OK; }
int sideCheckReservedLock(sqlite3_file*, int* out) {
    *out = 0;
    return SQLITE_OK;
}
// SQLITE_NOTFOUND is SQLite's answer for an operation a file does not handle, and it carries on
// with its default.
int sideFileControl(sqlite3_file*, int, void*) { return SQLITE_NOTFOUND; }
int sideSectorSize(sqlite3_file*) { return 4096; }  // SQLite's own layer's answer on Linux
// Promises that a write cut off by a power loss leaves the bytes outside its range unharmed.
int sideDeviceCharacteristics(sqlite3_file*) { return SQLITE_IOCAP_POWERSAFE_OVERWRITE; }

// Version 1 keeps SQLite from calling the null shared-memory and fetch slots.
const sqlite3_io_methods kSideMethods = {
    1,         sideClose,    sideRead,      sideWrite,     sideTruncate,          sideSync,
    sideFileSize, sideLock,  sideLock,      sideCheckReservedLock, sideFileControl, sideSectorSize,
    sideDeviceCharacteristics,
    nullptr,   nullptr,      nullptr,       nullptr,       nullptr,               nullptr,
};

// Made beside the database with its permissions, as SQLite's own layer makes them.
mode_t sideFileMode(const char* name) {
    struct stat st {};
    // SQLite finds the database's name in the memory around `name`, so this must be the very
    // pointer passed to xOpen, not a copy of the text.
    const char* database = sqlite3_filename_database(name);
    if (database && unix_sys::sysCalls().lstat(database, &st) == 0) return st.st_mode & 0777;
    return 0600;
}

// Opens first and judges the open descriptor, so a name swapped in between cannot change what was
// checked. On failure file->pMethods stays null, as layerOpen() set it, and SQLite then does not
// call xClose.
int openSideFile(const char* name, sqlite3_file* file, int flags, int* outFlags, StoreOwners owners) {
    SideFile& out = side(file);
    const bool writing = (flags & SQLITE_OPEN_READWRITE) != 0;
    // O_NOFOLLOW is added here because FileRule::regular follows links. The stricter rule would
    // not fit: it accepts only the effective user's files, while rootOrUser also admits root's.
    int openFlags = (writing ? O_RDWR : O_RDONLY) | O_NOFOLLOW;
    if (flags & SQLITE_OPEN_CREATE) openFlags |= O_CREAT;
    if (flags & SQLITE_OPEN_EXCLUSIVE) openFlags |= O_EXCL;
    const mode_t mode = sideFileMode(name);
    int fd = unix_sys::openRegularFile(name, openFlags, mode, unix_sys::FileRule::regular);
    bool readOnly = !writing;
    // Access denied can mean a file that is merely not writable or one the rules refuse. look()
    // tells them apart, and only the first is tried again for reading.
    if (fd < 0 && writing && lastError() == kErrorAccessDenied && !look(name, owners).refused) {
        // One the caller may only read is read, as SQLite's own layer does.
        fd = unix_sys::openRegularFile(name, O_RDONLY | O_NOFOLLOW, 0, unix_sys::FileRule::regular);
        readOnly = true;
    }
    if (fd < 0) {
        // If look() has already recorded a more exact reason, refuse() keeps that one.
        refuse(std::string(name) + (lastError() == kErrorAccessDenied ? " is not a regular file of the store's"
                                                                       : " cannot be opened"));
        return SQLITE_CANTOPEN;
    }
    struct stat st {};
    const char* why = nullptr;
    if (unix_sys::sysCalls().fstat(fd, &st) != 0) why = "cannot be examined";
    else if (!ownerAccepted(st.st_uid, owners)) why = "is owned by another user";
    else if (st.st_nlink != 1) why = "has more than one link";
    if (why) {
        unix_sys::sysCalls().close(fd);
        refuse(std::string(name) + " " + why);
        return SQLITE_CANTOPEN;
    }
    // The umask may have narrowed a new file's mode.
    if (st.st_size == 0 && (st.st_mode & 0777) != mode) ::fchmod(fd, mode);
    // Unlinking at once is enough on Unix: the data stays reachable through the descriptor and
    // disappears when it is closed.
    if (flags & SQLITE_OPEN_DELETEONCLOSE) unix_sys::sysCalls().unlink(name);
    out.fd = fd;
    out.syncFolder = (flags & SQLITE_OPEN_CREATE) != 0;
    out.name = name;
    out.base.pMethods = &kSideMethods;
    // SQLite must learn that it got less than it asked for: READWRITE | CREATE | WAL comes back as
    // READONLY | WAL after the fallback.
    if (outFlags) *outFlags = readOnly ? (flags & ~(SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE)) | SQLITE_OPEN_READONLY
                                       : flags;
    return SQLITE_OK;
}

constexpr const char* kSideFileSuffixes[] = {"-wal", "-journal", "-shm"};

// Sorts opens by name and flags: nameless files go to the real layer, journals and WALs to
// openSideFile(), and the rest is looked at before and after the real open. Only a main database
// gets the DatabaseFile wrapper.
int layerOpen(sqlite3_vfs* vfs, const char* name, sqlite3_file* file, int flags, int* outFlags) {
    sqlite3_vfs* real = realOf(vfs);
    // SQLite calls xClose after a failed open if pMethods is set, so it stays null until there is
    // something to close.
    file->pMethods = nullptr;
    if (!name) return real->xOpen(real, name, file, flags, outFlags);  // a nameless temporary file
    const StoreOwners owners = layerOf(vfs).owners;
    if (flags & (SQLITE_OPEN_MAIN_JOURNAL | SQLITE_OPEN_WAL | SQLITE_OPEN_SUPER_JOURNAL))
        return openSideFile(name, file, flags, outFlags, owners);
    const Look before = look(name, owners);
    if (before.refused) return SQLITE_CANTOPEN;
    const bool database = (flags & SQLITE_OPEN_MAIN_DB) != 0;
    if (!database) {
        // Any other file with a name (none is expected) goes to the real layer,
        // in the room kept for it.
        const int rc = real->xOpen(real, name, file, flags, outFlags);
        if (rc != SQLITE_OK) return rc;
        if (!stillAccepted(name, before, owners)) {
            // This file is closed here and its methods cleared, or SQLite would close it a second
            // time.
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
    // layerOpen() fills these fields before the open because SQLite hands over plain memory and
    // runs no constructor. The name is kept as a pointer, not copied.
    db->name = name;
    db->owners = owners;
    db->shmAccepted = false;
    db->shmRefused = false;
    sqlite3_file* inner = db->real();
    inner->pMethods = nullptr;
    const int rc = real->xOpen(real, name, inner, flags, outFlags);
    if (rc != SQLITE_OK) return rc;
    if (!stillAccepted(name, before, owners)) {
        // The outer pMethods is still null, so SQLite will not call fileClose(), and the inner
        // file has to be closed here.
        inner->pMethods->xClose(inner);
        return SQLITE_CANTOPEN;
    }
    // Set last: from here on SQLite owns the file and closes it through fileClose().
    file->pMethods = &kDatabaseMethods;
    return SQLITE_OK;
}

int layerDelete(sqlite3_vfs* vfs, const char* name, int syncDir) {
    // The real layer gets its own sqlite3_vfs as first argument, here and in the forwarders below,
    // because it may read its private data from it.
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
    // Static storage starts zeroed, so fields not assigned below, such as the system-call hooks,
    // stay null.
    static Layer all[2];
    static std::once_flag once;
    std::call_once(once, [] {
        sqlite3_vfs* real = sqlite3_vfs_find("unix");
        if (!real) real = sqlite3_vfs_find(nullptr);
        const char* names[2] = {"tevlib-user", "tevlib-machine"};
        for (int i = 0; i < 2; ++i) {
            Layer& l = all[i];
            l.real = real;
            // Index 0 is the user's layer and 1 the machine's; checkedVfs() picks by the same
            // order.
            l.owners = i == 0 ? StoreOwners::user : StoreOwners::rootOrUser;
            sqlite3_vfs& v = l.vfs;
            v.iVersion = 2;  // no system-call overrides through this layer
            // SQLite allocates one size before it knows which kind of file will be opened, so it
            // must hold the largest. If the real layer asked for 120 bytes and both structs took
            // 24, this would be max(144, 24) = 144.
            v.szOsFile = static_cast<int>(std::max(sizeof(DatabaseFile) + static_cast<std::size_t>(real->szOsFile),
                                                   sizeof(SideFile)));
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
            // The 0 leaves the process's default VFS alone, so only connections that name a layer
            // go through it.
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
    // refuse() keeps the first text it gets, so a reason left from an earlier open would hide this
    // one's.
    lastRefusal.clear();
    // SQLITE_OPEN_NOFOLLOW also refuses links in the folders on the way, which look() does not
    // see, as it examines only the last name. SQLite may set *db even when the open fails, so the
    // caller closes it either way.
    const int rc = sqlite3_open_v2(database.c_str(), db, flags | SQLITE_OPEN_NOFOLLOW, checkedVfs(owners));
    // SQLite finds such a link while resolving the full path, before layerOpen() runs, so no
    // reason has been recorded yet.
    if (rc != SQLITE_OK && sqlite3_extended_errcode(*db) == SQLITE_CANTOPEN_SYMLINK)
        refuse(database + " is reached through a symbolic link");
    return rc;
}

// Also returns refusals made after the open, such as a "-shm" turned down at its first mapping, if
// that happened on this thread.
std::string takeRefusal() {
    std::string why;
    why.swap(lastRefusal);
    return why;
}

}  // namespace platform::sqlite
