// One user through the library's main road: password login, the accounts on
// the machine, an access token by the device grant and then by the refresh
// grant, a continue token, the revocation, and the accounts again.
#pragma once

#include <functional>
#include <string>

namespace signin {

class LibraryLogs;

struct RoadSettings {
    std::string host;
    std::string userName;
    std::string password;
    std::string clientId;
    std::string clientSecret;
    std::string scope;
    std::string deviceId;
    std::string deviceName;
    std::string targetClientId;  // the client the continue token is for
    std::string locale;
};

// Tells whether the last token request the service received used this grant
// type; only a service that records its requests can answer.
using GrantCheck = std::function<bool(const std::string& grantType)>;

// Prints every step, and for a step that failed what its logs say (when
// `logs` is given); answers the number of steps that did not give the result
// the library promises.
int walkSignInRoad(const RoadSettings& settings, const GrantCheck& lastGrantWas, LibraryLogs* logs);

}  // namespace signin
