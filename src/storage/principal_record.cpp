/*
 * Converts the stored user principal to and from JSON. Serialize writes the five fields as text,
 * and DeserializeStoredPrincipal rebuilds an entity from a parsed value. The two share their
 * member names, so a name changed on one side only would read back as its default. The identifier
 * passes through as it is, with no protection added or removed here.
 */
#include "storage/principal_record.h"

#include <exception>
#include <utility>

#include <json/json.h>

#include "core/vor_lib_factory.h"
#include "logging/vor_logger.h"

namespace kesta::vor::internal {

UserPrincipalStoredEntity::UserPrincipalStoredEntity(std::string creatorId, std::uint64_t creationTimestamp,
                                                     std::uint64_t modificationTimestamp, std::string deviceToken,
                                                     std::string identifierForTEVInteraction)
    : creatorId(std::move(creatorId)),
      creationTimestamp(creationTimestamp),
      modificationTimestamp(modificationTimestamp),
      deviceToken(std::move(deviceToken)),
      identifierForTEVInteraction(std::move(identifierForTEVInteraction)) {}

// Reports failure by returning false; no exception leaves it, and `out` then keeps its earlier
// content.
bool UserPrincipalStoredEntity::Serialize(std::string& out) const {
    static constexpr char kOperation[] = "Serialize";
    try {
        Json::Value record(Json::objectValue);
        record["creatorId"] = creatorId;
        record["deviceToken"] = deviceToken;
        // Stored as a 64-bit number, because a millisecond time such as 1700000000000 does not fit
        // in 32 bits.
        record["creationTimestamp"] = Json::Value(Json::UInt64{creationTimestamp});
        record["modificationTimestamp"] = Json::Value(Json::UInt64{modificationTimestamp});
        record["identifierForTEVInteraction"] = identifierForTEVInteraction;

        const Json::StreamWriterBuilder builder;
        // Printed aside first so a throw cannot leave half a record in `out`.
        std::string text = Json::writeString(builder, record);
        out = std::move(text);
        return true;
    } catch (...) {
        // The logger may be null, in which case the failure shows only in the return value.
        if (AbstractLogger* log = GetLogger(kLogTag)) log->Error("", "Exception thrown in %s", kOperation);
        return false;
    }
}

// An absent member is not an error: a record holding only creatorId gives empty strings and zero
// timestamps. Callers must be ready for exceptions, since nothing is caught here.
std::unique_ptr<UserPrincipalStoredEntity> DeserializeStoredPrincipal(const Json::Value& value) {
    // The conversions throw on members of the wrong type; the principal read
    // catches that and reports the record as unreadable.
    std::string creatorId = value.get("creatorId", "").asString();
    std::string deviceToken = value.get("deviceToken", "").asString();
    const std::uint64_t creationTimestamp = value.get("creationTimestamp", Json::UInt64{0}).asUInt64();
    const std::uint64_t modificationTimestamp = value.get("modificationTimestamp", Json::UInt64{0}).asUInt64();
    std::string identifier = value.get("identifierForTEVInteraction", "").asString();
    return std::make_unique<UserPrincipalStoredEntity>(std::move(creatorId), creationTimestamp, modificationTimestamp,
                                                       std::move(deviceToken), std::move(identifier));
}

}  // namespace kesta::vor::internal
