/*
 * Sends answers through showUVDcallClientCallbackFn and compares the exact status and text that
 * reach the client's callback. Each request carries `record`, which writes into the Answer that
 * the file-level pointer names, and the fixture aims that pointer at its own member before each
 * test. Whole strings are compared, so element order, escaping and empty elements are part of what
 * is checked.
 */
#include <gtest/gtest.h>

#include "api/callback_document.h"
#include "api/request_data.h"
#include "api/tev_lib_data.h"
#include "logging/legacy_logger.h"

namespace {

struct Answer {
    // The tests pass in only 0, 22, 83 and 500, so a status still at -1 means that the callback
    // did not run.
    int status = -1;
    std::string text;
};
// The callback is a plain function and cannot capture the fixture, so it finds its target here.
// SetUp has to run first, because record dereferences the pointer unchecked.
Answer* answer = nullptr;
int record(int status, const char* text, void*) {
    answer->status = status;
    answer->text = text;
    return 0;
}

class CallbackDocument : public ::testing::Test {
protected:
    void SetUp() override {
        Logger::getInstance().initialize();
        answer = &answer_;
        request_.callbackFn = &record;
    }
    Answer call(int status, const std::string& type, const std::string& serverError, const std::string& text) {
        // Without the reset, a callback that never came would show the previous case's answer.
        answer_ = Answer{};
        // A request delivers its callback once, so every call needs a new one.
        RequestData request;
        request.callbackFn = &record;
        showUVDcallClientCallbackFn(session_, status, type, serverError, text, TokenResponseData{}, request);
        return answer_;
    }
    std::shared_ptr<TEVLibData> session_ = std::make_shared<TEVLibData>();
    RequestData request_;
    Answer answer_;
};

TEST_F(CallbackDocument, TheDocumentCarriesTheStatusAndTheAnswer) {
    struct Case {
        int status;
        const char* type;
        const char* serverError;
        const char* text;
        int expectedStatus;
        const char* expectedText;
    };
    // A server error becomes the responseStatus and its text is not repeated. Without one, 500
    // gives HTTP_ERROR_500 and the text follows escaped, so "oops <b>" arrives as "oops
    // &lt;b&gt;". Status 22 with no text gives only the error's name.
    const Case cases[] = {
        // The device-token grant of a token request answers with the server's text.
        {0, "fetchTokenFromDeviceToken", "", "{\"access_token\":\"a\"}", 0, "{\"access_token\":\"a\"}"},
        {83, "fetchDeviceTokenFromKey", "invalid_grant", "{\"error\":\"invalid_grant\"}", 83,
         "<TEVLibData><response><responseStatus>invalid_grant</responseStatus></response></TEVLibData>"},
        {500, "fetchDeviceTokenFromKey", "", "oops <b>", 500,
         "<TEVLibData><response><responseStatus>HTTP_ERROR_500</responseStatus>"
         "<responseData>oops &lt;b&gt;</responseData></response></TEVLibData>"},
        {22, "fetchAccessTokenFromDeviceToken", "", "", 22,
         "<TEVLibData><response><responseStatus>TEV_ERROR_HTTPFAILURE</responseStatus></response></TEVLibData>"},
    };
    for (const auto& c : cases) {
        const Answer got = call(c.status, c.type, c.serverError, c.text);
        EXPECT_EQ(got.status, c.expectedStatus) << c.type << " " << c.status;
        EXPECT_EQ(got.text, c.expectedText) << c.type << " " << c.status;
    }
}

// A success carries the profile with its tokens, but neither the device token
// nor the service accounts.
TEST_F(CallbackDocument, ASuccessCarriesTheProfileWithTokens) {
    TokenResponseData tokens;
    tokens.userId = "u";
    tokens.device_token = "dt";
    tokens.access_token = "at";
    tokens.refresh_token = "rt";
    tokens.responseText = R"({"userId":"u"})";
    // Set, like the device token above, so that its absence from the expected text means
    // something.
    tokens.serviceAccounts = {{"s1", "c", "a", "g"}};
    RequestData request;
    request.callbackFn = &record;
    showUVDcallClientCallbackFn(session_, 0, "fetchDeviceTokenFromKey", "", tokens.responseText, tokens, request);
    EXPECT_EQ(answer_.status, 0);
    // Profile values that were not set appear as empty elements, such as <Name/>, and are not left
    // out.
    EXPECT_EQ(answer_.text,
              "<TEVLibData><response><responseStatus>USER_AUTH_SUCCESS</responseStatus></response><profileData>"
              "<UserData><UserID>u</UserID><Name/><FirstName/><LastName/><Email/><CountryCode/><DisplayName/>"
              "<MrktPermEmail/><MrktPerm/><AccountType/><Expires_In/><EmailVerified/><TokenType/><UtcOffset/>"
              "<PhoneNumber/><TEVProfile>{\"userId\":\"u\"}</TEVProfile><AccessToken>at</AccessToken>"
              "<RefreshToken>rt</RefreshToken></UserData></profileData></TEVLibData>");
}

TEST_F(CallbackDocument, ACallbackComesOncePerRequest) {
    RequestData request;
    request.callbackFn = &record;
    showUVDcallClientCallbackFn(session_, 22, "fetchDeviceTokenFromKey", "", "", TokenResponseData{}, request);
    EXPECT_TRUE(request.callbackDelivered);
    // Clears the 22 of the first call, so that the -1 below can only mean silence.
    answer_ = Answer{};
    showUVDcallClientCallbackFn(session_, 0, "fetchDeviceTokenFromKey", "", "", TokenResponseData{}, request);
    EXPECT_EQ(answer_.status, -1);  // not called a second time
}

}  // namespace
