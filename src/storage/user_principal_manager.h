// Saves, reads and removes the user principal (device token and the protected
// identifier it was issued for) and the protected profile information.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "storage/principal_entity.h"

namespace kesta::vor::internal {

// Results of the principal operations.
using PrincipalStatus = std::uint32_t;
inline constexpr PrincipalStatus kPrincipalSuccess = 0;
inline constexpr PrincipalStatus kPrincipalStorageFailure = 1;
inline constexpr PrincipalStatus kPrincipalReadFailure = 2;
inline constexpr PrincipalStatus kPrincipalInvalid = 3;
inline constexpr PrincipalStatus kPrincipalReadAccessDenied = 4;
inline constexpr PrincipalStatus kPrincipalAccessDenied = 5;
inline constexpr PrincipalStatus kPrincipalNotStored = 6;
// Every failure of the profile-information operations.
inline constexpr std::uint32_t kProfileInfoFailure = 12;

class UserPrincipalStore;

class IUserPrincipalMgr {
public:
    // The stored principal with its identifier unprotected; null unless `status` is 0.
    virtual std::unique_ptr<UserPrincipalEntity> GetUserPrincipal(PrincipalStatus& status) = 0;
    // Saves the principal (an empty identifier takes the factory's), then runs
    // the identity update.
    virtual PrincipalStatus SaveUserPrincipal(const std::string& deviceToken, const std::string& identifier) = 0;
    virtual std::uint32_t SaveUserPrincipalAndProfile(const std::string& deviceToken, const std::string& profile,
                                                      const std::string& identifier) = 0;
    virtual std::uint32_t SaveProfileInfo(const std::string& profile, const std::string& key) = 0;
    virtual std::uint32_t GetProfileInfo(std::string& profile) = 0;
    virtual std::uint32_t RemoveProfileInfo() = 0;
    // Removes the principal and tells the companion helper that the user signed out.
    virtual PrincipalStatus RemoveUserPrincipal() = 0;
    virtual ~IUserPrincipalMgr() = default;
    virtual UserPrincipalStore* GetUserPrincipalStore() = 0;
};

// Maps a data-access status to the principal status callers see.
PrincipalStatus mapPrincipalStatus(std::uint32_t daoStatus);

// The key text that protects the stored identifier: the UTF-8 device
// identifier of kind VDI in user-specific identity mode, else of kind Device;
// empty when it cannot be computed.
std::string GetEncryptionKeyForPrincipal();

class UserPrincipalManager final : public IUserPrincipalMgr {
public:
    explicit UserPrincipalManager(std::unique_ptr<UserPrincipalStore> store);
    ~UserPrincipalManager() override;

    std::unique_ptr<UserPrincipalEntity> GetUserPrincipal(PrincipalStatus& status) override;
    PrincipalStatus SaveUserPrincipal(const std::string& deviceToken, const std::string& identifier) override;
    std::uint32_t SaveUserPrincipalAndProfile(const std::string& deviceToken, const std::string& profile,
                                              const std::string& identifier) override;
    std::uint32_t SaveProfileInfo(const std::string& profile, const std::string& key) override;
    std::uint32_t GetProfileInfo(std::string& profile) override;
    std::uint32_t RemoveProfileInfo() override;
    PrincipalStatus RemoveUserPrincipal() override;
    UserPrincipalStore* GetUserPrincipalStore() override { return store_.get(); }

private:
    std::unique_ptr<UserPrincipalStore> store_;
};

}  // namespace kesta::vor::internal
