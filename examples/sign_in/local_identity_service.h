// A stand-in of the identity service on 127.0.0.1 for the sign-in example,
// with a certificate made at start, and a private folder for everything the
// library keeps on the machine. While it lives, the library's requests for
// the stand-in host and for the production host (which the identity update
// after a login asks) reach it, and its certificate is the one trusted.
#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include "sign_in/sign_in_road.h"
#include "support/https_stand_in.h"
#include "support/private_root.h"

namespace signin {

class LocalIdentityService {
public:
    LocalIdentityService();
    ~LocalIdentityService();
    LocalIdentityService(const LocalIdentityService&) = delete;
    LocalIdentityService& operator=(const LocalIdentityService&) = delete;

    // The host a session is opened for.
    std::string host() const;
    // Settings a program of this service's client would use.
    RoadSettings settings() const;
    GrantCheck grantCheck() const;

private:
    testsupport::PrivateRoot root_;
    std::unique_ptr<testsupport::HttpsStandIn> standIn_;
};

}  // namespace signin
