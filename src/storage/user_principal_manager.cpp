/*
 * Keeps two protected items that depend on each other: the principal record, whose identifier is
 * encrypted under a key derived from the device identifier, and the profile information, encrypted
 * under that same identifier in plain form. Reading the profile therefore goes through the
 * principal first, and losing the principal makes the profile unreadable. Saving or removing a
 * principal also notifies the helper through VoruCommands, after storage has succeeded. Both
 * data-access objects come from the store that the manager owns.
 */
#include "storage/user_principal_manager.h"

#include "core/base64.h"
#include "core/data_protection.h"
#include "core/text_conversion.h"
#include "core/vor_lib_factory.h"
#include "logging/vor_logger.h"
#include "platform/user_protection.h"
#include "storage/device_identifier.h"
#include "storage/user_principal_store.h"
#include "storage/voru_commands.h"

namespace kesta::vor::internal {
namespace {

constexpr const char* kTag = "UserPrincipalManager";

void logInfo(const char* message) {
    if (AbstractLogger* log = GetLogger(kTag)) log->Info("%s", message);
}

void logError(const char* message) {
    if (AbstractLogger* log = GetLogger(kTag)) log->Error("", "%s", message);
}

bool userSpecificIdentity() { return VorLibFactory::GetInstance().IsUserSpecificIdentityEnabled(); }

}  // namespace

// The two sets of codes use different numbers, so a data-access status must not be returned
// unmapped: 7 becomes 5, 8 becomes 4 and 9 becomes 6. The default takes kDaoReadFailed and values
// not listed.
PrincipalStatus mapPrincipalStatus(std::uint32_t daoStatus) {
    switch (daoStatus) {
        case kDaoSuccess: return kPrincipalSuccess;
        case kDaoSaveFailed: return kPrincipalStorageFailure;
        case kDaoNotJson:
        case kDaoBadDeviceToken:
        case kDaoIncomplete: return kPrincipalInvalid;
        case kDaoSaveAccessDenied: return kPrincipalAccessDenied;
        case kDaoReadAccessDenied: return kPrincipalReadAccessDenied;
        case kDaoNotStored: return kPrincipalNotStored;
        default: return kPrincipalReadFailure;
    }
}

std::string GetEncryptionKeyForPrincipal() {
    std::wstring identifier;
    // The mode chooses the kind of identifier and so the key. Saving and reading a record must run
    // in the same mode to arrive at the same key.
    const DeviceIdentifierKind kind = userSpecificIdentity() ? kDeviceIdentifierVDI : kDeviceIdentifierDevice;
    if (GetDeviceIdentifier(kind, identifier) != 0) return std::string();
    std::string key;
    WideToUtf8(identifier, key);
    return key;
}

UserPrincipalManager::UserPrincipalManager(std::unique_ptr<UserPrincipalStore> store) : store_(std::move(store)) {}
// Defined here, where UserPrincipalStore is a complete type; the header only forward-declares it.
UserPrincipalManager::~UserPrincipalManager() = default;

std::unique_ptr<UserPrincipalEntity> UserPrincipalManager::GetUserPrincipal(PrincipalStatus& status) {
    // Must start as success, since the data-access object writes the status only when it fails.
    PrincipalDaoStatus daoStatus = kDaoSuccess;
    auto principal = store_->PrincipalDao().GetUserPrincipal(daoStatus);
    if (daoStatus != kDaoSuccess || !principal) {
        // A null principal with an untouched status is reported as a read failure, so that
        // kPrincipalSuccess does not go out together with a null result.
        status = mapPrincipalStatus(daoStatus == kDaoSuccess ? kDaoReadFailed : daoStatus);
        return nullptr;
    }
    std::string plain;
    // Undoes the save in reverse order: Base64 first, then the protection, with the same key and
    // mode flag.
    const std::string protectedBytes = Base64Decode(principal->identifierForTEVInteraction);
    // An identifier that cannot be unprotected makes the record unusable: it is
    // reported as invalid rather than handed out with an empty identifier.
    if (UnprotectData(protectedBytes, GetEncryptionKeyForPrincipal(), userSpecificIdentity(), plain) != 0) {
        status = kPrincipalInvalid;
        return nullptr;
    }
    // Besides being handed to the caller, this plain identifier is the key with which
    // GetProfileInfo() opens the profile.
    principal->plainIdentifier = std::move(plain);
    status = kPrincipalSuccess;
    return principal;
}

PrincipalStatus UserPrincipalManager::SaveUserPrincipal(const std::string& deviceToken,
                                                        const std::string& identifier) {
    VorLibFactory& factory = VorLibFactory::GetInstance();
    {
        // The identifier and its record under one look at the key file; the
        // identity update after them waits on the service, and looks again.
        platform::UserKeyScope key;
        // The factory is asked only when the caller gives no identifier.
        const std::string plain = identifier.empty() ? factory.GetIdentifierForTEVInteraction(false) : identifier;
        std::string protectedBytes;
        // A principal whose identifier cannot be protected is not stored at all.
        if (ProtectData(plain, GetEncryptionKeyForPrincipal(), userSpecificIdentity(), protectedBytes) != 0)
            return kPrincipalStorageFailure;
        const PrincipalDaoStatus saved =
            store_->PrincipalDao().SaveUserPrincipal(store_->CreatorId(), deviceToken, Base64Encode(protectedBytes));
        // Leaving here skips the identity update, so the helper does not hear of a principal that
        // was not stored.
        if (saved != kDaoSuccess) return mapPrincipalStatus(saved);
    }

    std::wstring profile;
    // The record is already stored, so the outcome of the update does not change the returned
    // status, and the profile text it fills in is dropped.
    VoruCommands::GetInstance().UpdateIdentity(deviceToken, factory.GetIdentifierForTEVInteraction(false), profile);
    logInfo("Successfully saved principal");
    return kPrincipalSuccess;
}

// The principal goes first, and the profile is not tried if that fails. A profile that fails
// afterwards leaves the new principal in place. The result tells the cases apart: 1 to 6 come from
// the principal, 12 from the profile.
std::uint32_t UserPrincipalManager::SaveUserPrincipalAndProfile(const std::string& deviceToken,
                                                                const std::string& profile,
                                                                const std::string& identifier) {
    const PrincipalStatus saved = SaveUserPrincipal(deviceToken, identifier);
    if (saved != kPrincipalSuccess) {
        if (AbstractLogger* log = GetLogger("UserPrincipalManager SaveUserPrincipalAndProfile"))
            log->Info("%s", "Failed to save principal in SavePrincipalAndProfile");
        return saved;
    }
    return SaveProfileInfo(profile, identifier);
}

// `key` has to be the plain identifier of the stored principal, because GetProfileInfo() decrypts
// with that one. A profile saved under another key is deleted at the next read.
std::uint32_t UserPrincipalManager::SaveProfileInfo(const std::string& profile, const std::string& key) {
    if (profile.empty() || key.empty()) {
        logError("Profile or Key is Empty");
        return kProfileInfoFailure;
    }
    std::string protectedBytes;
    if (ProtectData(profile, key, userSpecificIdentity(), protectedBytes) != 0) {
        logError("Failed to Encrypt the Kesta Profile Info");
        return kProfileInfoFailure;
    }
    if (store_->ProfileDao().SaveUserProfileInfo(Base64Encode(protectedBytes)) != kDaoSuccess) {
        logError("Failed to save Kesta Profile Info");
        return kProfileInfoFailure;
    }
    logInfo("Successfully saved Kesta Profile Info");
    return 0;
}

// `profile` is assigned only on success; on each failure the caller's string stays as it was.
std::uint32_t UserPrincipalManager::GetProfileInfo(std::string& profile) {
    std::string stored;
    // Read before the principal, so that without a stored profile no principal has to be read and
    // unprotected.
    if (store_->ProfileDao().GetUserProfileInfo(stored) != kDaoSuccess) {
        logError("Failed to fetch Kesta Profile Info");
        return kProfileInfoFailure;
    }
    PrincipalStatus status = kPrincipalSuccess;
    auto principal = GetUserPrincipal(status);
    if (status != kPrincipalSuccess || !principal) {
        // Only a principal that is gone makes the profile worthless; a read that
        // failed for now (access, storage, a damaged record) deletes nothing.
        if (status == kPrincipalNotStored) RemoveProfileInfo();
        logError("Retrieval of User Principal Failed");
        return kProfileInfoFailure;
    }
    std::string plain;
    // With a readable principal, a failure here means that the text does not open under the
    // current identifier. It is removed, unlike after a principal read that merely failed for now.
    if (UnprotectData(Base64Decode(stored), principal->plainIdentifier, userSpecificIdentity(), plain) != 0) {
        RemoveProfileInfo();
        logError("Decryption failed for Kesta Profile Info");
        return kProfileInfoFailure;
    }
    profile = std::move(plain);
    logInfo("Successfully retrieved Kesta Profile Info");
    return 0;
}

// GetProfileInfo() also calls this to clean up and ignores the result, as it reports a failure
// either way.
std::uint32_t UserPrincipalManager::RemoveProfileInfo() {
    if (store_->ProfileDao().RemoveUserProfileInfo() != kDaoSuccess) {
        logError("Failed to remove Kesta Profile Info");
        return kProfileInfoFailure;
    }
    logInfo("Successfully removed Kesta Profile Info");
    return 0;
}

PrincipalStatus UserPrincipalManager::RemoveUserPrincipal() {
    // The record as stored: the sign-out needs only its user id, also when its
    // identifier can no longer be unprotected.
    PrincipalDaoStatus readStatus = kDaoSuccess;
    // Must come before the deletion, since the user id for the sign-out is found only in the
    // record.
    auto principal = store_->PrincipalDao().GetUserPrincipal(readStatus);
    // Runs even when the read failed, so a damaged record can still be removed.
    const PrincipalDaoStatus removed = store_->PrincipalDao().DeleteUserPrincipal();
    if (removed != kDaoSuccess) {
        logError("Failed to remove User Principal");
        return mapPrincipalStatus(removed);
    }
    // Sent only once the record is gone and if it was readable; its result does not affect the
    // status. The profile information is left alone here: GetProfileInfo() deletes it when it
    // finds no principal stored.
    if (readStatus == kDaoSuccess && principal) VoruCommands::GetInstance().Signout(principal->userId);
    logInfo("Successfully removed User Principal");
    return kPrincipalSuccess;
}

}  // namespace kesta::vor::internal
