// Saves, reads and removes the user principal.
#pragma once

#include <cstdint>
#include <memory>

#include "storage/principal_entity.h"

namespace kesta::vor::internal {

using PrincipalStatus = std::uint32_t;
inline constexpr PrincipalStatus kPrincipalSuccess = 0;
inline constexpr PrincipalStatus kPrincipalNotStored = 6;

class IUserPrincipalMgr {
public:
    // The stored principal with its identifier unprotected; null unless `status` is 0.
    virtual std::unique_ptr<UserPrincipalEntity> GetUserPrincipal(PrincipalStatus& status) = 0;
    virtual ~IUserPrincipalMgr() = default;
};

// Until the secure store exists no principal is ever stored.
class UserPrincipalManager final : public IUserPrincipalMgr {
public:
    std::unique_ptr<UserPrincipalEntity> GetUserPrincipal(PrincipalStatus& status) override {
        status = kPrincipalNotStored;
        return nullptr;
    }
};

}  // namespace kesta::vor::internal
