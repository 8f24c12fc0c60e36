// Data-access objects over the storage manager: the stored principal record
// and the protected profile information.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "storage/principal_entity.h"

namespace kesta::vor::internal {

class StorageManager;

// Results of the data-access operations.
using PrincipalDaoStatus = std::uint32_t;
inline constexpr PrincipalDaoStatus kDaoSuccess = 0;
inline constexpr PrincipalDaoStatus kDaoSaveFailed = 1;
inline constexpr PrincipalDaoStatus kDaoReadFailed = 2;
inline constexpr PrincipalDaoStatus kDaoNotJson = 3;
inline constexpr PrincipalDaoStatus kDaoBadDeviceToken = 4;
inline constexpr PrincipalDaoStatus kDaoIncomplete = 5;
inline constexpr PrincipalDaoStatus kDaoSaveAccessDenied = 7;
inline constexpr PrincipalDaoStatus kDaoReadAccessDenied = 8;
inline constexpr PrincipalDaoStatus kDaoNotStored = 9;

class BaseDao {
public:
    BaseDao();
    virtual ~BaseDao();
    BaseDao(const BaseDao&) = delete;
    BaseDao& operator=(const BaseDao&) = delete;

protected:
    StorageManager& storage() { return *storage_; }

private:
    std::unique_ptr<StorageManager> storage_;
};

class UserPrincipalDao final : public BaseDao {
public:
    const std::string& Name() const { return name_; }

    // The stored principal; null unless `status` stays as the caller set it.
    std::unique_ptr<UserPrincipalEntity> GetUserPrincipal(PrincipalDaoStatus& status);
    PrincipalDaoStatus SaveUserPrincipal(const std::string& creatorId, const std::string& deviceToken,
                                         const std::string& protectedIdentifier);
    PrincipalDaoStatus DeleteUserPrincipal();

private:
    std::string name_ = "UserPrincipalDao";
};

class UserProfileDao final : public BaseDao {
public:
    const std::string& Name() const { return name_; }

    // 0, or 3 for any failure.
    PrincipalDaoStatus SaveUserProfileInfo(const std::string& text);
    PrincipalDaoStatus GetUserProfileInfo(std::string& text);
    PrincipalDaoStatus RemoveUserProfileInfo();

private:
    std::string name_ = "UserProfileDao";
};

}  // namespace kesta::vor::internal
