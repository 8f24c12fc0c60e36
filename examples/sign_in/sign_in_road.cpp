#include "sign_in/sign_in_road.h"

#include <json/json.h>

#include <cstdio>
#include <memory>

#include "sign_in/callback_waiter.h"
#include "sign_in/library_logs.h"
#include "sign_in/step_output.h"
#include "tevlib.h"

namespace signin {
namespace {

constexpr std::chrono::seconds kCallbackLimit{60};
constexpr std::size_t kShownErrorRecords = 10;

// Reads the original text one character at a time, so an ampersand it has just inserted is not
// escaped again: R&D becomes R&amp;D. Bytes of multi-byte UTF-8 characters pass through unchanged.
std::string xmlEscaped(const std::string& text) {
    std::string out;
    for (char c : text) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            case '\'': out += "&apos;"; break;
            default: out += c;
        }
    }
    return out;
}

// A string member of a JSON answer, or "" when the answer has none.
std::string member(const std::string& json, const char* name) {
    Json::Value root;
    std::string errors;
    const std::unique_ptr<Json::CharReader> reader(Json::CharReaderBuilder().newCharReader());
    // The object check has to come before the lookup by name, which JsonCpp does not allow on an
    // array or a plain value. A member that is a number also gives "", so a numeric userId would
    // make the login step fail.
    if (!reader->parse(json.data(), json.data() + json.size(), &root, &errors) || !root.isObject()) return {};
    const Json::Value& value = root[name];
    return value.isString() ? value.asString() : std::string();
}

class Road {
public:
    Road(const RoadSettings& settings, const GrantCheck& lastGrantWas, LibraryLogs* logs)
        : s_(settings), lastGrantWas_(lastGrantWas), logs_(logs) {}
    ~Road() {
        if (ref_) release();
    }
    Road(const Road&) = delete;
    Road& operator=(const Road&) = delete;

    int walk() {
        // The waiter's address is the client context, which the library hands to each callback of
        // this session.
        ref_ = TEV_createRefEx(&waiter_, s_.host.c_str());
        if (ref_ == 0) {
            std::printf("could not open a session for %s\n", s_.host.c_str());
            return 1;
        }
        if (!login()) {
            std::printf("   the other steps need a signed-in user: stopped\n");
            release();
            return failures_;
        }
        accounts("TEV_fetchAccounts", true);
        accessToken("TEV_fetchAccessToken (device grant)", "device");
        // Must stay behind the device grant step: the two calls differ only in the grant that is
        // expected of them, and that depends on their order.
        accessToken("TEV_fetchAccessToken (refresh grant)", "refresh_token");
        continueToken();
        revoke();
        accounts("TEV_fetchAccounts (after sign-out)", false, "no account left on this machine");
        const int released = release();
        if (released != 0) fail("TEV_releaseRef answered " + std::to_string(released));
        return failures_;
    }

private:
    // A release leaves the handle as it was: the session is released once.
    int release() {
        // The status is handed back so that the full walk can count a bad release; the stop after
        // a failed login does not look at it.
        const int released = TEV_releaseRef(&ref_);
        ref_ = 0;
        return released;
    }

    // A step begins: its callback is awaited afresh, and only what the logs
    // gain from here on is shown should it fail.
    void begin() {
        waiter_.reset();
        status_ = USER_AUTH_SUCCESS;
        if (logs_) logs_->markStep();
    }

    void fail(const std::string& why) {
        ++failures_;
        std::printf("   FAILED: %s\n", why.c_str());
        if (logs_ && explainedStep_ != step_) {
            explainedStep_ = step_;
            logs_->explainFailedStep(status_, "https://" + s_.host, kShownErrorRecords);
        }
    }

    // Starts an asynchronous export and prints what its callback brought.
    std::optional<CallbackResult> asynchronous(const std::string& title, int started, const std::string& note = "") {
        ++step_;
        status_ = started;
        if (started != USER_AUTH_SUCCESS) {
            printStep(step_, title, started, "");
            fail("the request did not start");
            return std::nullopt;
        }
        auto result = waiter_.wait(kCallbackLimit);
        if (!result) {
            printStep(step_, title, started, "");
            fail("no callback came");
            return std::nullopt;
        }
        printStep(step_, title, result->status, result->text, note);
        status_ = result->status;
        if (result->status != USER_AUTH_SUCCESS) {
            fail("expected USER_AUTH_SUCCESS");
            return std::nullopt;
        }
        return result;
    }

    bool login() {
        const std::string document = "<kfaArgs><userName>" + xmlEscaped(s_.userName) + "</userName><userPassword>" +
                                     xmlEscaped(s_.password) + "</userPassword><clientId>" + xmlEscaped(s_.clientId) +
                                     "</clientId><clientSecret>" + xmlEscaped(s_.clientSecret) +
                                     "</clientSecret><deviceId>" + xmlEscaped(s_.deviceId) + "</deviceId><deviceName>" +
                                     xmlEscaped(s_.deviceName) + "</deviceName><scope>" + xmlEscaped(s_.scope) +
                                     "</scope><locale>" + xmlEscaped(s_.locale) + "</locale></kfaArgs>";
        begin();
        auto result = asynchronous("TEV_QPLLogin", TEV_QPLLogin(ref_, document.c_str(), &CallbackWaiter::record));
        if (!result) return false;
        userId_ = member(result->text, "userId");
        if (userId_.empty() || member(result->text, "device_token").empty()) {
            fail("the answer carries no userId and device_token");
            return false;
        }
        return true;
    }

    void accounts(const std::string& title, bool userExpected, const std::string& note = "") {
        begin();
        char* accounts = nullptr;
        const int status = TEV_fetchAccounts(ref_, s_.clientId.c_str(), &accounts);
        status_ = status;
        const std::string text = accounts ? accounts : "";
        TEV_releaseData(ref_, 0, &accounts);
        printStep(++step_, title, status, withoutEmptyElements(text), note);
        const bool listed = status == USER_AUTH_SUCCESS && !userId_.empty() &&
                            text.find("<UserID>" + userId_ + "</UserID>") != std::string::npos;
        if (userExpected && !listed) fail("the signed-in user is not listed");
        if (!userExpected && status == USER_AUTH_SUCCESS) fail("accounts are still listed");
    }

    void accessToken(const std::string& title, const std::string& grantType) {
        begin();
        auto result = asynchronous(title, TEV_fetchAccessToken(ref_, s_.clientId.c_str(), s_.clientSecret.c_str(),
                                                               userId_.c_str(), nullptr, s_.scope.c_str(),
                                                               &CallbackWaiter::record));
        if (!result) return;
        accessToken_ = member(result->text, "access_token");
        if (accessToken_.empty()) fail("the answer carries no access_token");
        if (lastGrantWas_ && !lastGrantWas_(grantType)) fail("the service did not see a " + grantType + " grant");
    }

    void continueToken() {
        begin();
        asynchronous("TEV_fetchContinueToken",
                     TEV_fetchContinueToken(ref_, accessToken_.c_str(), s_.targetClientId.c_str(), "", "", "",
                                            s_.locale.c_str(), &CallbackWaiter::record));
    }

    void revoke() {
        begin();
        asynchronous("TEV_revokeDeviceToken",
                     TEV_revokeDeviceToken(ref_, userId_.c_str(), s_.clientId.c_str(), nullptr, &CallbackWaiter::record),
                     "device token revoked, user signed out on this machine");
    }

    const RoadSettings& s_;
    const GrantCheck& lastGrantWas_;
    CallbackWaiter waiter_;
    LibraryLogs* logs_;
    TEVRef ref_ = 0;
    int step_ = 0;
    int status_ = USER_AUTH_SUCCESS;  // of the step under way
    int explainedStep_ = 0;
    int failures_ = 0;
    std::string userId_;
    std::string accessToken_;
};

}  // namespace

int walkSignInRoad(const RoadSettings& settings, const GrantCheck& lastGrantWas, LibraryLogs* logs) {
    return Road(settings, lastGrantWas, logs).walk();
}

}  // namespace signin
