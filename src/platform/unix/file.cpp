#include "platform/file.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>
#include <utility>

#include "platform/errors.h"
#include "platform/unix/safe_open.h"
#include "platform/unix/syscalls.h"

namespace platform {

using unix_sys::setLastErrorFromErrno;
using unix_sys::sysCalls;

namespace {

// The lock every whole write and every change of a file's length holds: a
// flock(), so it is the file's own across processes (each has its own open
// file), and it goes with the process. Between two writers that take it, a
// write cut short can be cut back without taking what the other appended.
class LengthLock {
public:
    explicit LengthLock(int fd) : fd_(fd) {
        int rc;
        do rc = sysCalls().flock(fd_, LOCK_EX);
        while (rc != 0 && errno == EINTR);
        held_ = rc == 0;
    }
    ~LengthLock() {
        if (held_) sysCalls().flock(fd_, LOCK_UN);
    }
    LengthLock(const LengthLock&) = delete;
    LengthLock& operator=(const LengthLock&) = delete;
    bool held() const { return held_; }

private:
    int fd_;
    bool held_ = false;
};

}  // namespace

// With followLinks off, a symbolic link is described itself instead of the file it leads to.
std::optional<FileVersion> fileVersion(const std::filesystem::path& path, bool followLinks) {
    struct stat st {};
    if ((followLinks ? ::stat(path.c_str(), &st) : ::lstat(path.c_str(), &st)) != 0) {
        setLastErrorFromErrno(errno);
        return std::nullopt;
    }
    const auto nanos = [](const timespec& t) { return static_cast<std::int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec; };
    // Device and inode tell which file it is; the rest tells whether it changed. The change time
    // also moves when a program sets the modification time back. The mask keeps the permission,
    // set-id and sticky bits and drops the file type.
    return FileVersion{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino),
                       static_cast<std::uint64_t>(st.st_size), static_cast<unsigned>(st.st_mode & 07777),
                       nanos(st.st_mtim), nanos(st.st_ctim)};
}

File::~File() { close(); }

File::File(File&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

File& File::operator=(File&& other) noexcept {
    if (this != &other) {
        close();
        fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
}

File File::open(const std::filesystem::path& path, FileAccess access, FileDisposition disposition, unsigned mode) {
    int flags = access == FileAccess::read ? O_RDONLY : access == FileAccess::write ? O_WRONLY : O_RDWR;
    // O_APPEND has the kernel put each write at the current end, even after another process has
    // made the file longer.
    if (access == FileAccess::append) flags = O_WRONLY | O_APPEND;
    switch (disposition) {
        case FileDisposition::openExisting: break;
        case FileDisposition::createNew: flags |= O_CREAT | O_EXCL; break;
        case FileDisposition::openAlways: flags |= O_CREAT; break;
        case FileDisposition::truncateExisting: break;  // emptied once the file is known to be ours
    }
    const bool writing = access != FileAccess::read;
    // Where others can write, a planted link or file would choose what gets
    // written over: a file written to is never reached through a symbolic link,
    // and never one of another user's. A file read is at least a regular one.
    int fd = unix_sys::openRegularFile(path, flags, static_cast<mode_t>(mode),
                                       writing ? unix_sys::FileRule::ownRegularNoLink : unix_sys::FileRule::regular);
    if (fd < 0) {
        // For createNew an existing file gets its own, more specific error code.
        if (disposition == FileDisposition::createNew && lastError() == kErrorAlreadyExists)
            setLastError(kErrorFileExists);
        return File();
    }
    File file(fd);
    // When emptying fails, the local File closes its descriptor on the way out and the caller gets
    // one that holds none.
    if (writing && disposition == FileDisposition::truncateExisting && !file.truncate()) return File();
    return file;
}

void File::close() {
    // fd_ becomes -1 before the descriptor is closed, so closing again does nothing and cannot hit
    // a number the system has since reused.
    if (fd_ >= 0) sysCalls().close(std::exchange(fd_, -1));
}

bool File::writeAll(const void* data, std::size_t size) {
    if (fd_ < 0) {
        setLastError(kErrorInvalidHandle);
        return false;
    }
    const char* p = static_cast<const char*>(data);
    // write() may take only part of the data: if 4096 of 10000 bytes land, the next round sends
    // the remaining 5904 from where it stopped.
    while (size > 0) {
        ssize_t n = sysCalls().write(fd_, p, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            setLastErrorFromErrno(errno);
            return false;
        }
        // No progress and no error would repeat forever, so it counts as a write fault.
        if (n == 0) {
            setLastError(kErrorWriteFault);
            return false;
        }
        p += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

bool File::writeWhole(const void* data, std::size_t size) {
    if (fd_ < 0) {
        setLastError(kErrorInvalidHandle);
        return false;
    }
    auto& sys = sysCalls();
    // Held from the write to the cut-back: no other writer's bytes can land
    // after a short piece, so cutting it back never cuts theirs.
    const LengthLock lock(fd_);
    ssize_t n;
    do n = sys.write(fd_, data, size);
    while (n < 0 && errno == EINTR);
    if (n >= 0 && static_cast<std::size_t>(n) == size) return true;
    if (n < 0) {
        setLastErrorFromErrno(errno);
        return false;
    }
    setLastError(kErrorWriteFault);
    if (!lock.held()) return false;  // others may have appended: nothing is safe to cut
    // The write left the position right after what landed; a file emptied
    // since by a writer without the lock is left alone.
    const off_t end = sys.lseek(fd_, 0, SEEK_CUR);
    struct stat st {};
    if (end >= n && sys.fstat(fd_, &st) == 0 && st.st_size == end) {
        const off_t start = end - static_cast<off_t>(n);
        if (sys.ftruncate(fd_, start) == 0) sys.lseek(fd_, start, SEEK_SET);
    }
    return false;
}

std::optional<std::size_t> File::read(void* data, std::size_t size) {
    if (fd_ < 0) {
        setLastError(kErrorInvalidHandle);
        return std::nullopt;
    }
    for (;;) {
        ssize_t n = sysCalls().read(fd_, data, size);
        // Zero means the end of the file for a nonzero size, and a count below size is no error.
        if (n >= 0) return static_cast<std::size_t>(n);
        if (errno != EINTR) {
            setLastErrorFromErrno(errno);
            return std::nullopt;
        }
    }
}

std::string File::readUpTo(std::size_t most) {
    std::string bytes;
    char block[4096];
    while (bytes.size() < most) {
        // The smaller of block and remainder keeps the total within the limit: for 5000 bytes, at
        // most 4096 and then at most 904. An error ends the loop just as the end of the file does,
        // keeping what was read before it.
        const std::optional<std::size_t> n = read(block, std::min(sizeof block, most - bytes.size()));
        if (!n || *n == 0) break;
        bytes.append(block, *n);
    }
    return bytes;
}

bool File::seekToEnd() {
    if (sysCalls().lseek(fd_, 0, SEEK_END) < 0) {
        setLastErrorFromErrno(errno);
        return false;
    }
    return true;
}

bool File::seekTo(std::uint64_t offset) {
    if (sysCalls().lseek(fd_, static_cast<off_t>(offset), SEEK_SET) < 0) {
        setLastErrorFromErrno(errno);
        return false;
    }
    return true;
}

std::optional<std::uint64_t> File::size() const {
    struct stat st {};
    if (sysCalls().fstat(fd_, &st) != 0) {
        setLastErrorFromErrno(errno);
        return std::nullopt;
    }
    return static_cast<std::uint64_t>(st.st_size);
}

bool File::truncate(std::uint64_t length) {
    // Never between a whole write's look at the length and its cut-back.
    const LengthLock lock(fd_);
    if (sysCalls().ftruncate(fd_, static_cast<off_t>(length)) != 0) {
        setLastErrorFromErrno(errno);
        return false;
    }
    return true;
}

bool File::sync() {
    if (sysCalls().fsync(fd_) != 0) {
        setLastErrorFromErrno(errno);
        return false;
    }
    return true;
}

}  // namespace platform
