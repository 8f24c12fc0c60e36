// The two data-access objects of the user principal and the creator it stores under.
#pragma once

#include <memory>
#include <string>

#include "storage/user_principal_dao.h"

namespace kesta::vor::internal {

class UserPrincipalStore {
public:
    UserPrincipalStore(std::string creatorId, std::string groupId);

    const std::string& CreatorId() const { return creatorId_; }
    const std::string& GroupId() const { return groupId_; }
    UserPrincipalDao& PrincipalDao() { return *principalDao_; }
    UserProfileDao& ProfileDao() { return *profileDao_; }

private:
    std::string creatorId_;
    std::string groupId_;
    std::unique_ptr<UserPrincipalDao> principalDao_;
    std::unique_ptr<UserProfileDao> profileDao_;
};

}  // namespace kesta::vor::internal
