// Reading the claims of a device token: three parts joined by ".", the middle
// one base64url text of a JSON object. The signature is not checked.
#pragma once

#include <string>

namespace kesta::vor::internal {

class DeviceTokenParser {
public:
    static constexpr char kLogTag[] = "DeviceTokenParser";

    // Fills the "device_id", "user_id", "id" and "client_id" claims (a missing
    // claim gives an empty text) and answers true. False, with every out text
    // left as it was, when the token is not three parts, its payload is not
    // base64 of a JSON object, or a claim is an array or an object. Never throws.
    bool ParseDeviceToken(const std::string& token, std::string& deviceId, std::string& userId, std::string& id,
                          std::string& clientId) const;

private:
    bool ParseDeviceTokenInternal(const std::string& token, std::string& deviceId, std::string& userId,
                                  std::string& id, std::string& clientId) const;
};

}  // namespace kesta::vor::internal
