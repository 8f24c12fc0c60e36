// The stored user principal: the device token and the identifier it was issued
// for, kept protected.
#pragma once

#include <cstdint>
#include <string>

namespace kesta::vor::internal {

class PrincipalEntity {
public:
    PrincipalEntity(std::string name, std::uint64_t creationTimestamp, std::uint64_t modificationTimestamp)
        : name(std::move(name)), creationTimestamp(creationTimestamp), modificationTimestamp(modificationTimestamp) {}
    virtual ~PrincipalEntity() = default;

    std::string name;                     // creator id of the stored record
    std::uint64_t creationTimestamp;      // ms since 1970
    std::uint64_t modificationTimestamp;  // ms since 1970
};

class UserPrincipalEntity : public PrincipalEntity {
public:
    UserPrincipalEntity(std::string name, std::uint64_t creationTimestamp, std::uint64_t modificationTimestamp,
                        std::string userId, std::string identifierForTEVInteraction, std::string deviceToken)
        : PrincipalEntity(std::move(name), creationTimestamp, modificationTimestamp),
          userId(std::move(userId)),
          identifierForTEVInteraction(std::move(identifierForTEVInteraction)),
          deviceToken(std::move(deviceToken)) {}

    std::string userId;
    std::string identifierForTEVInteraction;  // protected, as stored
    std::string plainIdentifier;              // filled when the principal is read
    std::string deviceToken;
};

}  // namespace kesta::vor::internal
