// A file handle with the few operations the library's writers need.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace platform {

// `append` writes every write at the end of the file as one step, even when
// other processes append to it at the same time.
enum class FileAccess { read, write, readWrite, append };

enum class FileDisposition {
    openExisting,      // fails when the file is missing
    createNew,         // fails (kErrorFileExists) when the file exists
    openAlways,        // opens, creating when missing; never truncates
    truncateExisting,  // opens an existing file and empties it
};

// One version of a file: which file the path names, its size, permissions and
// last changes. A file rewritten, replaced or given other permissions has
// another version.
struct FileVersion {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::uint64_t size = 0;
    unsigned permissions = 0;  // the mode's permission bits
    std::int64_t modifiedNanos = 0;
    std::int64_t changedNanos = 0;
    bool operator==(const FileVersion&) const = default;
};

// The version of what `path` names, of the link itself unless `followLinks`;
// nullopt and lastError() when it cannot be examined.
std::optional<FileVersion> fileVersion(const std::filesystem::path& path, bool followLinks);

class File {
public:
    File() = default;
    ~File();
    File(File&& other) noexcept;
    File& operator=(File&& other) noexcept;
    File(const File&) = delete;
    File& operator=(const File&) = delete;

    // Opens `path`; check valid() and lastError() on failure. New files get the
    // mode given (owner read/write by default).
    static File open(const std::filesystem::path& path, FileAccess access, FileDisposition disposition,
                     unsigned mode = 0600);

    bool valid() const { return fd_ >= 0; }
    void close();

    // Writes every byte or fails: a short write is a failure.
    bool writeAll(const void* data, std::size_t size);
    // Writes the bytes with one write, at the end in append mode. When only
    // part of them lands (a full disk, a size limit), the file is cut back to
    // where they began: a reader never finds part of them. The write and the
    // cut-back hold the file's lock, which every whole write and truncate()
    // of the file in any process takes, so no other writer's bytes can land
    // in between and none is ever cut away. False unless every byte landed.
    bool writeWhole(const void* data, std::size_t size);
    // Reads up to `size` bytes; nullopt on failure, 0 at the end of the file.
    std::optional<std::size_t> read(void* data, std::size_t size);
    // Reads on until the end of the file, `most` bytes or a failure: what was read.
    std::string readUpTo(std::size_t most);
    bool seekToEnd();
    bool seekTo(std::uint64_t offset);
    std::optional<std::uint64_t> size() const;
    // Under the file's lock (see writeWhole).
    bool truncate(std::uint64_t length = 0);
    bool sync();

private:
    explicit File(int fd) : fd_(fd) {}
    int fd_ = -1;
};

}  // namespace platform
