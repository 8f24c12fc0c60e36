// The device-token profile migration: when a device token is stored but no
// profile text can be read, the token is exchanged once more, as a built-in
// client of its own, and the profile is rebuilt from the answer.
//
// TEVLibHelper::ExchangeDevTokenAndGenerateProfileXML runs the whole of it; the
// steps before and after the grant are here so they can be run on their own.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "core/environment.h"

class TEVLibData;
class TEVLibHelper;
struct RequestData;

namespace devicetokenmigration {

inline constexpr const char* kClientId = "UVD_QZ_T3_Social";
inline constexpr const char* kScope = "openid, KestaID, update_profile.mrktPerm, additional_info.account_type";

// The client secret the environment selects (production's for production, the
// other one for every other environment), or nullopt when its setting is
// missing or is no GUID text.
std::optional<std::string> clientSecretFor(kesta::vor::internal::Environment environment);

// The grant's record for the stored principal, carrying the session's
// endpoint, locale and user agent. False, after a WARN line, when the secret's
// setting is unusable: an empty secret is never sent.
bool buildGrantRequest(const TEVLibData& session, const std::string& deviceToken, const std::string& deviceId,
                       RequestData& request);

// Everything after the grant: reads its answer, builds the profile into
// `profile` from an empty "UserData", saves it under the stored device
// identifier and hands the answer's tokens to the session update. The
// migration's status.
int completeFromAnswer(TEVLibHelper& helper, const std::string& answer, const std::string& deviceToken,
                       const std::string& deviceId, RequestData& request, std::shared_ptr<TEVLibData> session,
                       std::string& profile);

}  // namespace devicetokenmigration
