/*
 * Turns the storage manager's text into checked principal entities and back, and passes the
 * profile text through unparsed. Reading a principal runs in stages: fetch, convert to UTF-8,
 * parse JSON, check for completeness, parse the device token; the first stage that fails sets the
 * status and ends the read. Storage results are narrowed to the data-access codes, which the
 * principal manager maps once more for its callers.
 */
#include "storage/user_principal_dao.h"

#include <json/json.h>
#include <sstream>

#include "core/json_text.h"
#include "core/text_conversion.h"
#include "core/time_utilities.h"
#include "core/vor_lib_factory.h"
#include "logging/vor_logger.h"
#include "storage/device_token_payload.h"
#include "storage/principal_record.h"
#include "storage/storage_manager.h"

namespace kesta::vor::internal {
namespace {

void logError(const std::string& tag, const char* format, const char* operation) {
    if (AbstractLogger* log = GetLogger(tag)) log->Error("", format, operation);
}

// A complete record has a device token, both timestamps and a creator id.
bool complete(const UserPrincipalStoredEntity& record) {
    return !record.deviceToken.empty() && record.creationTimestamp != 0 && record.modificationTimestamp != 0 &&
           !record.creatorId.empty();
}

}  // namespace

// Each data-access object owns the storage manager that the factory makes for it.
BaseDao::BaseDao() : storage_(VorLibFactory::GetInstance().CreateStorageManager()) {}
// Defined here because the header only forward-declares StorageManager, and destroying the
// unique_ptr needs the complete type.
BaseDao::~BaseDao() = default;

// `status` is written on failure only, so the caller must set it to kDaoSuccess before the call
// for the value to mean anything afterwards.
std::unique_ptr<UserPrincipalEntity> UserPrincipalDao::GetUserPrincipal(PrincipalDaoStatus& status) {
    static const char* kOperation = "GetUserPrincipal";
    std::wstring stored;
    const StorageResult read = storage().GetUserProfile(stored);
    if (read != kStorageSuccess) {
        // "Not stored" keeps its own code because the profile read deletes the profile information
        // for that status, but not for a failed or denied read.
        status = read == kStorageNotFound ? kDaoNotStored
                 : read == kStorageAccessDenied ? kDaoReadAccessDenied
                                                : kDaoReadFailed;
        logError(name_, "%s failed in GetUserProfile", kOperation);
        return nullptr;
    }
    std::unique_ptr<UserPrincipalStoredEntity> record;
    // The block covers conversion, parsing and deserializing together, as JsonCpp can throw when a
    // value has an unexpected type. Whatever is thrown ends as kDaoNotJson and does not reach the
    // caller.
    try {
        std::string text;
        WideToUtf8(stored, text);
        Json::Value value;
        if (!ParseJsonText(text, value)) {
            status = kDaoNotJson;
            logError(name_, "%s failed in parsing principal", kOperation);
            return nullptr;
        }
        record = DeserializeStoredPrincipal(value);
    } catch (...) {
        status = kDaoNotJson;
        logError(name_, "%s : exception in parsing principal", kOperation);
        return nullptr;
    }
    if (!record || !complete(*record)) {
        status = kDaoIncomplete;
        logError(name_, "%s : error invalid stored principal", kOperation);
        return nullptr;
    }
    std::string deviceId, userId, id, clientId;
    // The token is parsed both to check it and to get the user id, which the record does not hold
    // as a field of its own. The other three outputs are dropped.
    if (!DeviceTokenParser().ParseDeviceToken(record->deviceToken, deviceId, userId, id, clientId)) {
        status = kDaoBadDeviceToken;
        logError(name_, "%s failed in parsing device token", kOperation);
        return nullptr;
    }
    // The identifier goes into the entity still protected;
    // UserPrincipalManager::GetUserPrincipal() unprotects it.
    return std::make_unique<UserPrincipalEntity>(record->creatorId, record->creationTimestamp,
                                                 record->modificationTimestamp, userId,
                                                 record->identifierForTEVInteraction, record->deviceToken);
}

PrincipalDaoStatus UserPrincipalDao::SaveUserPrincipal(const std::string& creatorId, const std::string& deviceToken,
                                                       const std::string& protectedIdentifier) {
    // Both times are the time of this save: an earlier record's creation time is not kept.
    const std::uint64_t modified = NowInMilliseconds(0);
    const std::uint64_t created = NowInMilliseconds(0);
    UserPrincipalStoredEntity record(creatorId, created, modified, deviceToken, protectedIdentifier);
    std::string text;
    // Clearing drops whatever a failed serialization may have left, so that half a record is not
    // handed to storage.
    if (!record.Serialize(text)) text.clear();
    std::wstring wide;
    Utf8ToWide(text, wide);
    const StorageResult saved = storage().SaveUserProfile(wide);
    if (saved == kStorageSuccess) return kDaoSuccess;
    logError(name_, "%s failed in SaveUserProfile", "SaveUserPrincipal");
    return saved == kStorageAccessDenied ? kDaoSaveAccessDenied : kDaoSaveFailed;
}

// Failures reuse the save codes: a denied removal gives kDaoSaveAccessDenied (7), which the
// manager maps to kPrincipalAccessDenied (5).
PrincipalDaoStatus UserPrincipalDao::DeleteUserPrincipal() {
    const StorageResult removed = storage().RemoveUserProfile();
    if (removed == kStorageSuccess) return kDaoSuccess;
    logError(name_, "%s failed in RemoveUserProfile", "DeleteUserPrincipal");
    return removed == kStorageAccessDenied ? kDaoSaveAccessDenied : kDaoSaveFailed;
}

// The text is stored as given. kDaoNotJson serves as the one failure code of this class, so
// callers can only tell success from failure.
PrincipalDaoStatus UserProfileDao::SaveUserProfileInfo(const std::string& text) {
    if (storage().SaveUserProfileInfo(text) == kStorageSuccess) return kDaoSuccess;
    logError(name_, "%s failed in SaveUserProfileInfo", "SaveUserProfileInfo");
    return kDaoNotJson;
}

PrincipalDaoStatus UserProfileDao::GetUserProfileInfo(std::string& text) {
    if (storage().GetUserProfileInfo(text) == kStorageSuccess) return kDaoSuccess;
    logError(name_, "%s failed in GetUserProfileInfo", "GetUserProfileInfo");
    return kDaoNotJson;
}

PrincipalDaoStatus UserProfileDao::RemoveUserProfileInfo() {
    if (storage().RemoveUserProfileInfo() == kStorageSuccess) return kDaoSuccess;
    logError(name_, "%s failed in RemoveUserProfileInfo", "RemoveUserProfileInfo");
    return kDaoNotJson;
}

}  // namespace kesta::vor::internal
