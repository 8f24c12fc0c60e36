// The VDI storage: one encrypted hidden file per resource, guarded across
// processes by a named mutex derived from the file's path.
#include "storage/data_storage.h"

#include "core/file_utilities.h"
#include "core/text_conversion.h"
#include "logging/log_shared.h"
#include "platform/errors.h"
#include "platform/named_sync.h"
#include "storage/data_storage_log.h"
#include "storage/device_identifier.h"
#include "storage/storage_validators.h"
#include "storage/vdi_file.h"

namespace kesta::vor::internal {
namespace {

// Holds the file's mutex for one scope. Without a mutex handle the operation
// runs unguarded rather than not at all.
class VDIFileLock {
public:
    // The wait has no time limit, so a holder in another process blocks this one until it lets go.
    // mutex_ is set only once the wait has given ownership, which keeps release() from releasing a
    // mutex this scope does not hold.
    explicit VDIFileLock(const std::wstring& path) {
        const std::wstring name = VDIMutexName(path);
        if (name.empty()) return;
        NamedMutexHolder& holder = VorLibFactory::GetInstance().GetNamedMutex(name);
        if (!holder.mutex) return;
        const auto r = holder.mutex->wait(platform::kInfinite);
        // An abandoned mutex is owned all the same; its last holder died.
        if (r == platform::WaitResult::signaled || r == platform::WaitResult::abandoned) mutex_ = holder.mutex.get();
    }
    ~VDIFileLock() { release(); }
    VDIFileLock(const VDIFileLock&) = delete;
    VDIFileLock& operator=(const VDIFileLock&) = delete;

    // Clearing mutex_ makes a second call do nothing, so an early release does not clash with the
    // one in the destructor.
    void release() {
        if (mutex_) mutex_->release();
        mutex_ = nullptr;
    }

private:
    // Borrowed from the holder that VorLibFactory hands out, which must outlive this lock; null
    // while nothing is held.
    platform::NamedMutex* mutex_ = nullptr;
};

// The format must contain exactly one %s, which is filled with the operation's name.
void logError(const char* format, const char* operation) {
    if (AbstractLogger* log = DataStorageLogger()) log->Error("", format, operation);
}

void logException(const char* operation) { logError("Exception thrown in %s", operation); }

std::string utf8(const std::wstring& wide) {
    std::string out;
    WideToUtf8(wide, out);
    return out;
}

// The AES key: the VDI identifier's UTF-8 text. False when it cannot be had.
bool vdiKey(std::string& key) {
    std::wstring identifier;
    // Zero means success here. An empty identifier is refused like a failed lookup, and so is one
    // whose UTF-8 text comes out empty, so a true return guarantees a non-empty key.
    if (GetDeviceIdentifier(kDeviceIdentifierVDI, identifier) != 0 || identifier.empty()) return false;
    key = utf8(identifier);
    return !key.empty();
}

}  // namespace

// Path, key, encrypted content and folder are prepared before the mutex is taken, so other
// processes wait only for the file replacement itself. A failure in any of these steps returns
// before the file is touched.
StorageResult DataStorage::SaveToVDIStorage(const std::wstring& resource, const std::wstring& key,
                                            const std::wstring& data) {
    constexpr const char* kOperation = "SaveToVDIStorage";
    try {
        if (!ValidateDataResourceName(resource) || !ValidateDataKey(key)) return kStorageInvalidArgument;
        AbstractLogger* log = DataStorageLogger();
        const std::wstring path = GetVDIStoragePath(resource);
        if (path.empty()) {
            logError("Unable to retrieve AppData Roaming Path in %s", kOperation);
            return kStorageFileFailure;
        }
        if (log) log->Trace("%s : Location to write data is %s", kOperation, utf8(path).c_str());
        std::string aesKey;
        if (!vdiKey(aesKey)) {
            logError("Failed in fetching encryption key in %s", kOperation);
            return kStorageFileFailure;
        }
        std::string content;
        if (!EncodeVDIContent(data, aesKey, content)) {
            logError("Error in encrypting data %s", kOperation);
            return kStorageFileFailure;
        }
        // A fresh profile has no folder yet.
        if (!EnsureVDIStorageFolder(path)) {
            logError("Failed in writing content to file in %s", kOperation);
            return kStorageFileFailure;
        }
        // Held until the function returns, so setting the hidden attribute is covered as well as
        // the replacement.
        VDIFileLock lock(path);
        StorageResult result = kStorageSuccess;
        // Replaced whole, never rewritten in place: a save that fails or dies
        // part-way leaves the earlier value readable.
        if (!ReplaceVDIFile(path, content)) {
            logError("Failed in writing content to file in %s", kOperation);
            result = kStorageFileFailure;
        }
        // Also done after a failed replacement, since the earlier file may still be there. Its own
        // outcome does not change the result.
        SetHiddenAttribute(path);
        return result;
    } catch (...) {
        logException(kOperation);
        return kStorageException;
    }
}

StorageResult DataStorage::GetFromVDIStorage(const std::wstring& resource, const std::wstring& key,
                                             std::wstring& data) {
    constexpr const char* kOperation = "GetFromVDIStorage";
    try {
        if (!ValidateDataResourceName(resource) || !ValidateDataKey(key)) return kStorageInvalidArgument;
        data.clear();
        AbstractLogger* log = DataStorageLogger();
        const std::wstring path = GetVDIStoragePath(resource);
        if (path.empty()) {
            logError("Unable to retrieve AppData Roaming Path in %s", kOperation);
            return kStorageFileFailure;
        }
        if (log) log->Trace("%s : Reading data from location %s", kOperation, utf8(path).c_str());
        std::string content;
        bool read = false;
        {
            VDIFileLock lock(path);
            // A file in a folder someone else could write or swap may be theirs.
            read = IsVDIStorageFolderUnshared(path) && ReadWholeFile(path, content);
        }
        if (!read) {
            logError("Failed in reading file content in %s", kOperation);
            return kStorageNotFound;
        }
        if (content.empty()) {
            if (log) log->Debug("Data not found in %s", kOperation);
            return kStorageNotFound;
        }
        std::string aesKey;
        if (!vdiKey(aesKey)) {
            logError("Failed in fetching decryption key in %s", kOperation);
            return kStorageFileFailure;
        }
        std::wstring payload;
        switch (DecodeVDIContent(content, aesKey, payload)) {
            case VDIDecodeResult::ok:
                data = std::move(payload);
                return kStorageSuccess;
            case VDIDecodeResult::notDecryptable:
                if (log)
                    log->Error("", "Failed in decrypting data in %s, with last error %d", kOperation,
                               static_cast<int>(platform::lastError()));
                return kStorageFileFailure;
            case VDIDecodeResult::notParsable:
                break;
        }
        // Decrypted under the right key yet not the record written here: refuse it
        // rather than answer an empty value as found.
        logError("Failed in parsing data in %s", kOperation);
        return kStorageFileFailure;
    } catch (...) {
        logException(kOperation);
        return kStorageException;
    }
}

// Empties the resource's file under the same mutex that saving and reading use. Unlike the user
// and device deletions it has no not-found answer: the outcome is success, a file failure, an
// invalid argument or an exception.
StorageResult DataStorage::DeleteFromVDIStorage(const std::wstring& resource, const std::wstring& key) {
    constexpr const char* kOperation = "DeleteFromVDIStorage";
    try {
        if (!ValidateDataResourceName(resource) || !ValidateDataKey(key)) return kStorageInvalidArgument;
        const std::wstring path = GetVDIStoragePath(resource);
        if (path.empty()) {
            logError("Unable to retrieve AppData Roaming Path in %s", kOperation);
            return kStorageFileFailure;
        }
        StorageResult result = kStorageSuccess;
        // The file stays, emptied, so a later read finds "no data" rather than no file.
        if (!EnsureVDIStorageFolder(path)) {
            result = kStorageFileFailure;
        } else {
            // The lock ends with this block, so the failure below is logged after the mutex has
            // been released.
            VDIFileLock lock(path);
            if (!TruncateFile(path)) result = kStorageFileFailure;
            SetHiddenAttribute(path);
        }
        if (result != kStorageSuccess) logError("Failed in deleting content of file in %s", kOperation);
        return result;
    } catch (...) {
        logException(kOperation);
        return kStorageException;
    }
}

}  // namespace kesta::vor::internal
