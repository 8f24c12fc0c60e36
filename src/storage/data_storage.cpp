// The user storage: one record per (target, key), kept as numbered generic
// credentials. A record's parts change together in one transaction, so a
// reader sees either the earlier value or the new one, whole.
#include "storage/data_storage.h"

#include <chrono>
#include <optional>
#include <vector>

#include "core/time_utilities.h"
#include "platform/credential_store.h"
#include "platform/text.h"
#include "storage/credential_parts.h"
#include "storage/data_storage_log.h"
#include "storage/storage_validators.h"
#include "storage/user_credential_store.h"

namespace kesta::vor::internal {
namespace {

using platform::Credential;
using platform::CredentialStore;
using platform::CredentialTransactionMode;
using platform::kCredentialTypeGeneric;

// An attribute value is stored as UTF-16 with its terminator.
std::optional<std::vector<platform::CredentialAttribute>> toCredentialAttributes(const StorageAttributes& list) {
    std::vector<platform::CredentialAttribute> out;
    for (const auto& [name, value] : list) {
        auto bytes = platform::wideToUtf16le(value);
        // One value that cannot be converted rejects the whole list, so the save stops before the
        // store is opened.
        if (!bytes) return std::nullopt;
        bytes->append(2, '\0');
        out.push_back({name, 0, std::move(*bytes)});
    }
    return out;
}

// Reverses toCredentialAttributes for one value: the text ends at the first zero code unit, and
// bytes that cannot be converted become an empty text.
std::wstring attributeText(std::string bytes) {
    // An odd last byte is dropped, so 7 bytes become 6 and the loop can read pairs without running
    // past the end.
    bytes.resize(bytes.size() & ~std::size_t{1});
    for (std::size_t i = 0; i < bytes.size(); i += 2) {
        // Both bytes of a pair must be zero. In UTF-16LE the letter A is 0x41 0x00, so a single
        // zero byte is ordinary text.
        if (bytes[i] == '\0' && bytes[i + 1] == '\0') {
            bytes.resize(i);
            break;
        }
    }
    return platform::utf16leToWide(bytes).value_or(std::wstring());
}

// Appends part 1's attributes and its "KestaTime" entry; false when the write
// time cannot be expressed.
bool appendAttributes(const Credential& part, StorageAttributes& list) {
    // The list is extended, not replaced: entries the caller already had stay, and on a false
    // return the stored attributes have been added without "KestaTime".
    for (const auto& a : part.attributes) list.emplace_back(a.keyword, attributeText(a.value));
    // Floor rounds towards the past: a time half a second before the epoch becomes -1 and is
    // refused below, where plain truncation would give 0 and let it through.
    const auto seconds = std::chrono::floor<std::chrono::seconds>(part.lastWritten);
    if (seconds.time_since_epoch().count() < 0) return false;
    list.emplace_back(L"KestaTime", MillisecondsToWideString(seconds));
    if (AbstractLogger* log = GetLogger("KestaTime"))
        log->Debug("%s Credential Modification Time: %s", "GetFromUserStorage", FormatLocalTime(seconds).c_str());
    return true;
}

void logException(const char* operation) {
    if (AbstractLogger* log = DataStorageLogger()) log->Error("", "Exception thrown in %s", operation);
}

}  // namespace

DataStorage::DataStorage(std::uint32_t persistence) : persistence_(persistence) {}

std::unique_ptr<DataStorage> CreateDataStorage(std::uint32_t persistence) {
    return std::make_unique<DataStorage>(persistence);
}

StorageResult DataStorage::SaveToUserStorage(const std::wstring& target, const std::wstring& key,
                                             const std::wstring& data, const StorageAttributes* attributes) {
    try {
        if (!ValidateAttributes(attributes) || !ValidateDataResourceName(target) || !ValidateDataKey(key))
            return kStorageInvalidArgument;
        AbstractLogger* log = DataStorageLogger();
        std::vector<platform::CredentialAttribute> credentialAttributes;
        if (attributes) {
            auto converted = toCredentialAttributes(*attributes);
            if (!converted) return kStorageInvalidArgument;
            credentialAttributes = std::move(*converted);
            if (log) log->Info("%d attributes specified", static_cast<int>(attributes->size()));
        }
        auto bytes = platform::wideToUtf16le(data);
        if (!bytes) return kStorageInvalidArgument;
        std::vector<std::string> parts;
        if (ValidateCredMgrDataLength(bytes->size() / 2)) {
            parts.push_back(std::move(*bytes));
        } else {
            if (log) log->Debug("Splitting data into parts.");
            parts = SplitDataIntoParts(*bytes);
        }

        // Every part name is checked before anything is written: a value too
        // long for its target leaves the earlier one alone.
        std::vector<Credential> credentials;
        for (std::size_t n = 1; n <= parts.size(); ++n) {
            Credential c;
            c.targetName = CredentialPartTarget(target, n);
            if (!ValidateDataResourceName(c.targetName)) return kStorageInvalidArgument;
            c.userName = key;
            c.blob = std::move(parts[n - 1]);
            c.persistence = persistence_ == 1 ? platform::CredentialPersistence::enterprise
                                              : platform::CredentialPersistence::localMachine;
            if (n == 1) c.attributes = std::move(credentialAttributes);
            credentials.push_back(std::move(c));
        }

        auto fail = [&] {
            if (log)
                log->Error("", "%s failed in writing credentials error: %lu", "SaveToUserStorage",
                           static_cast<unsigned long>(platform::lastError()));
            return kStorageFailure;
        };
        auto store = OpenUserCredentialStore();
        if (!store) return fail();
        auto tx = store->begin(CredentialTransactionMode::write);
        if (!tx) return fail();
        for (const auto& c : credentials) {
            if (tx->write(c) != platform::kErrorSuccess) return fail();
        }
        // Parts of a longer earlier value would otherwise be read as a continuation.
        for (std::size_t n = credentials.size() + 1;; ++n) {
            const auto rc = tx->remove(CredentialPartTarget(target, n), kCredentialTypeGeneric);
            if (rc == platform::kErrorNotFound) break;
            if (rc != platform::kErrorSuccess) return fail();
        }
        if (tx->commit() != platform::kErrorSuccess) return fail();
        return kStorageSuccess;
    } catch (...) {
        logException("SaveToUserStorage");
        return kStorageException;
    }
}

StorageResult DataStorage::GetFromUserStorage(const std::wstring& target, const std::wstring& key, std::wstring& data,
                                              StorageAttributes* attributes) {
    try {
        if (!ValidateDataResourceName(target) || !ValidateDataKey(key)) return kStorageInvalidArgument;
        AbstractLogger* log = DataStorageLogger();
        auto readFailed = [&] {
            if (log)
                log->Error("", "%s failed in reading credentials error: %lu", "GetFromUserStorage",
                           static_cast<unsigned long>(platform::lastError()));
            data.clear();
            return kStorageFailure;
        };
        auto store = OpenUserCredentialStore();
        if (!store) return readFailed();
        // One snapshot for every part: a save committing meanwhile is seen whole or not at all.
        auto tx = store->begin(CredentialTransactionMode::read);
        if (!tx) return readFailed();

        StorageResult result = kStorageSuccess;
        std::string joined;
        for (std::size_t n = 1;; ++n) {
            Credential part;
            const auto rc = tx->read(CredentialPartTarget(target, n), kCredentialTypeGeneric, part);
            if (rc == platform::kErrorNotFound) {
                if (n == 1) {
                    data.clear();
                    return kStorageNotFound;
                }
                break;
            }
            // Anything else is not an end of the value: no truncated text with success.
            if (rc != platform::kErrorSuccess) return readFailed();
            if (part.userName != key) {
                data.clear();
                return kStorageNotFound;
            }
            if (n == 1 && attributes && !appendAttributes(part, *attributes)) result = kStorageFailure;
            joined += part.blob;
            if (!PartHasSuccessor(part.blob)) break;
        }
        auto text = platform::utf16leToWide(joined);
        if (!text) return readFailed();
        data = std::move(*text);
        return result;
    } catch (...) {
        logException("GetFromUserStorage");
        return kStorageException;
    }
}

StorageResult DataStorage::DeleteFromUserStorage(const std::wstring& target, const std::wstring& key, bool doDelete) {
    try {
        if (!ValidateDataResourceName(target) || !ValidateDataKey(key)) return kStorageInvalidArgument;
        if (!doDelete) return kStorageSuccess;
        AbstractLogger* log = DataStorageLogger();
        auto fail = [&] {
            if (log) log->Warn("", "%s error in deleting data", "DeleteFromUserStorage");
            return kStorageFailure;
        };
        auto store = OpenUserCredentialStore();
        if (!store) return fail();
        auto tx = store->begin(CredentialTransactionMode::write);
        if (!tx) return fail();
        for (std::size_t n = 1;; ++n) {
            const auto rc = tx->remove(CredentialPartTarget(target, n), kCredentialTypeGeneric);
            if (rc == platform::kErrorNotFound) {
                if (n == 1) {
                    if (log) log->Warn("", "%s error data not found in storage.", "DeleteFromUserStorage");
                    return kStorageNotFound;
                }
                break;
            }
            if (rc != platform::kErrorSuccess) return fail();
        }
        return tx->commit() == platform::kErrorSuccess ? kStorageSuccess : fail();
    } catch (...) {
        logException("DeleteFromUserStorage");
        return kStorageException;
    }
}

StorageResult DataStorage::DeleteCredentialsContaining(const std::wstring& text) {
    try {
        // Every target contains the empty text; wiping the whole store is never meant.
        if (text.empty()) return kStorageInvalidArgument;
        auto store = OpenUserCredentialStore();
        std::vector<Credential> all;
        if (!store || store->enumerate(L"", all) != platform::kErrorSuccess) return kStorageFileFailure;
        StorageResult result = kStorageFileFailure;
        for (const auto& c : all) {
            if (c.targetName.find(text) == std::wstring::npos) continue;
            if (store->remove(c.targetName, kCredentialTypeGeneric) == platform::kErrorSuccess) {
                if (result == kStorageFileFailure) result = kStorageSuccess;
            } else {
                result = kStorageFailure;  // one failure is enough to report, whichever it was
            }
        }
        if (result == kStorageFailure) {
            if (AbstractLogger* log = DataStorageLogger())
                log->Warn("", "%s error in deleting data", "DeleteCredentialsContaining");
        }
        return result;
    } catch (...) {
        return kStorageException;
    }
}

}  // namespace kesta::vor::internal
