// The stored form of the user principal: one JSON object, written by
// Serialize and read back by DeserializeStoredPrincipal.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace Json {
class Value;
}

namespace kesta::vor::internal {

class UserPrincipalStoredEntity {
public:
    static constexpr char kLogTag[] = "UserPrincipalStoredEntity";

    UserPrincipalStoredEntity(std::string creatorId, std::uint64_t creationTimestamp,
                              std::uint64_t modificationTimestamp, std::string deviceToken,
                              std::string identifierForTEVInteraction);

    // Prints the record as UTF-8 JSON text with members "creatorId",
    // "deviceToken", "creationTimestamp", "modificationTimestamp" and
    // "identifierForTEVInteraction". False only when printing threw; `out` is
    // then left as it was.
    bool Serialize(std::string& out) const;

    std::string creatorId;
    std::uint64_t creationTimestamp;      // ms since 1970 UTC
    std::uint64_t modificationTimestamp;  // ms since 1970 UTC
    std::string deviceToken;
    std::string identifierForTEVInteraction;  // base64 of the protected identifier
};

// The record held by a parsed stored text. Missing or null members give empty
// texts and zero timestamps; completeness is the caller's to judge. Throws
// Json::Exception when `value` is neither an object nor null, when a text
// member holds an array or object, or when a timestamp is negative, a text,
// an array or an object.
std::unique_ptr<UserPrincipalStoredEntity> DeserializeStoredPrincipal(const Json::Value& value);

}  // namespace kesta::vor::internal
