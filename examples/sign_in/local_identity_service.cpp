#include "sign_in/local_identity_service.h"

#include <openssl/evp.h>
#include <openssl/rand.h>
#include <stdlib.h>

#include <stdexcept>
#include <vector>

namespace signin {
namespace {

namespace fs = std::filesystem;

// The production host; the identity update after a principal save asks it
// whatever host the session was opened for.
constexpr const char* kProductionHost = "identity.kesta.com";
constexpr const char* kClientId = "tevlib-example";
constexpr const char* kDeviceId = "example-device-1";
constexpr const char* kUserId = "u-7c1f2a9e";
// Members without the enclosing braces, so that answers can put others before or after them. The
// user id repeats kUserId, and the two must stay equal.
constexpr const char* kProfile =
    R"("userId":"u-7c1f2a9e","first_name":"Ann","last_name":"Example",)"
    R"("name":"Ann Example","email":"ann@example.test")";

std::string base64Url(const std::string& bytes) {
    // Four characters for each started group of three bytes, plus the NUL that EVP_EncodeBlock
    // writes: 24 bytes need 33. The returned length leaves the NUL out.
    std::vector<unsigned char> out(4 * ((bytes.size() + 2) / 3) + 1);
    const int n = EVP_EncodeBlock(out.data(), reinterpret_cast<const unsigned char*>(bytes.data()),
                                  static_cast<int>(bytes.size()));
    std::string text(reinterpret_cast<const char*>(out.data()), static_cast<std::size_t>(n));
    while (!text.empty() && text.back() == '=') text.pop_back();
    // The URL-safe alphabet has '-' and '_' in place of '+' and '/'.
    for (char& c : text) c = c == '+' ? '-' : c == '/' ? '_' : c;
    return text;
}

std::string randomPart() {
    // 24 divides by 3, so the text is 32 characters with no padding to strip.
    unsigned char bytes[24];
    if (RAND_bytes(bytes, sizeof bytes) != 1) throw std::runtime_error("no random bytes");
    return base64Url(std::string(reinterpret_cast<const char*>(bytes), sizeof bytes));
}

// Three dot-separated parts, as the service's tokens; the library reads the
// payload of a device token for its user.
std::string token(const std::string& payload) {
    // The last part is random rather than a signature over the other two, so no key is needed and
    // tokens with equal payloads still differ.
    return base64Url(R"({"alg":"ES256","typ":"JWT"})") + "." + base64Url(payload) + "." + randomPart();
}

std::string deviceToken() {
    return token(std::string(R"({"id":")") + randomPart() + R"(","user_id":")" + kUserId + R"(","device_id":")" +
                 kDeviceId + R"(","client_id":")" + kClientId + R"("})");
}

std::string grantAnswer() {
    return std::string(R"({"access_token":")") + token(R"({"scope":"openid profile"})") +
           R"(","refresh_token":")" + randomPart() + R"(","token_type":"Bearer","expires_in":3600,)" + kProfile + "}";
}

testsupport::ScriptedAnswer answerFor(const testsupport::ReceivedRequest& request) {
    using testsupport::answer;
    // Without a '?' find gives npos, and substr then keeps the whole target.
    const std::string path = request.target.substr(0, request.target.find('?'));
    if (path == "/tev/login/v1/device")
        return answer(200, std::string("{") + kProfile + R"(,"device_token":")" + deviceToken() + "\"}");
    if (path == "/tev/token/v1") {
        // rfind at position 0 tests for a prefix, so grant_type must be the first field. The '&'
        // keeps a longer name such as "device_code" from passing as "device".
        if (request.body.rfind("grant_type=device&", 0) == 0 || request.body.rfind("grant_type=refresh_token&", 0) == 0)
            return answer(200, grantAnswer());
        return answer(400, R"({"error":"unsupported_grant_type"})");
    }
    if (path == "/tev/jumptoken/v1") return answer(200, R"({"jump":")" + randomPart() + "\"}");
    if (path == "/tev/invalidate_token/v1") return answer(200, "");
    if (path == "/tev/profile/v1") return answer(200, std::string("{") + kProfile + "}");
    return answer(404, R"({"error":"not_found"})");
}

}  // namespace

LocalIdentityService::LocalIdentityService() : root_("tevlib-sign-in") {
    // Nothing of the user's own sign-in state, logs or proxy is touched.
    for (const char* name : {"TEVLIB_HTTPS_CONNECT_TO", "https_proxy", "HTTPS_PROXY"}) root_.env().unset(name);
    standIn_ = std::make_unique<testsupport::HttpsStandIn>(
        root_.path() / "service", std::vector<std::string>{testsupport::kStandInHost, kProductionHost});
    // Set before either host is routed, so the responder is in place when the library's requests
    // arrive.
    standIn_->setResponder(&answerFor);
    standIn_->routeLibraryHere(root_.env(), testsupport::kStandInHost);
    standIn_->routeLibraryHere(root_.env(), kProductionHost);
}

LocalIdentityService::~LocalIdentityService() {
    standIn_.reset();  // before its folder goes
}

std::string LocalIdentityService::host() const { return testsupport::kStandInHost; }

RoadSettings LocalIdentityService::settings() const {
    RoadSettings s;
    s.host = host();
    s.userName = "ann@example.test";
    s.password = "stand-in password";
    s.clientId = kClientId;
    s.clientSecret = "stand-in client secret";
    s.scope = "openid profile";
    s.deviceId = kDeviceId;
    s.deviceName = "sign-in example";
    s.targetClientId = "tevlib-example-web";
    s.locale = "en_US";
    return s;
}

// The returned function holds `this`, so it must not be called after the service is destroyed.
GrantCheck LocalIdentityService::grantCheck() const {
    return [this](const std::string& grantType) {
        const auto received = standIn_->received();
        // Newest first, and the first request that fits decides: after a device grant and then a
        // refresh, asking for "device" gives false. With no such request the answer is false as
        // well.
        for (auto it = received.rbegin(); it != received.rend(); ++it) {
            // The session's own requests, not those of the identity update.
            if (it->target != "/tev/token/v1" || it->header("Host").rfind(testsupport::kStandInHost, 0) != 0)
                continue;
            return it->body.rfind("grant_type=" + grantType + "&", 0) == 0;
        }
        return false;
    };
}

}  // namespace signin
