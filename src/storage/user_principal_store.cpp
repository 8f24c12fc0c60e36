/*
 * Takes over both ids and builds the two data-access objects, each with a storage manager of its
 * own.
 */
#include "storage/user_principal_store.h"

namespace kesta::vor::internal {

UserPrincipalStore::UserPrincipalStore(std::string creatorId, std::string groupId)
    : creatorId_(std::move(creatorId)),
      groupId_(std::move(groupId)),
      principalDao_(std::make_unique<UserPrincipalDao>()),
      profileDao_(std::make_unique<UserProfileDao>()) {}

}  // namespace kesta::vor::internal
