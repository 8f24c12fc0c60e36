/*
 * Checks which of a request's fields TEVLibHelper::updateTEVRef copies into a session. Each case
 * starts with a fresh session whose listed fields read "old" and applies a request whose values
 * start with "new-", so the texts afterwards show whether a field was kept, replaced or cleared.
 * The update is expected to return false only for a null session.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "api/request_data.h"
#include "api/tev_lib_data.h"
#include "logging/legacy_logger.h"
#include "net/tev_lib_helper.h"
#include "support/log_reader.h"

namespace {

// The endpoint is left out because it must survive every request type; the test checks it on its
// own.
constexpr SessionText kFields[] = {SessionText::deviceToken, SessionText::userAccountGuid, SessionText::refreshToken,
                                   SessionText::scope, SessionText::clientID};

TEST(SessionUpdate, TheRequestTypeDecidesWhichFieldsTheSessionTakes) {
    Logger::getInstance().initialize();
    struct Case {
        const char* requestType;
        std::vector<std::string> after;  // in the order of kFields
    };
    // fetchDeviceTokenFromKey leaves the scope at "old" although the request carries one. A type
    // that selects no fields, such as "QPLLogin" or the empty text, changes nothing and still
    // counts as success.
    const Case cases[] = {
        {"fetchTokenFromRefreshToken", {"new-dt", "new-user", "new-rt", "new-scope", "new-client"}},
        {"fetchTokenFromDeviceToken", {"new-dt", "new-user", "new-rt", "new-scope", "new-client"}},
        {"fetchDeviceTokenFromKey", {"new-dt", "new-user", "new-rt", "old", "new-client"}},
        {"revokeDeviceToken", {"", "", "", "", ""}},
        {"QPLLogin", {"old", "old", "old", "old", "old"}},
        {"", {"old", "old", "old", "old", "old"}},
    };
    TEVLibHelper helper;
    for (const Case& c : cases) {
        auto session = std::make_shared<TEVLibData>();
        for (SessionText f : kFields) session->setText(f, "old");
        session->setText(SessionText::endpoint, "https://ids.test.invalid");
        RequestData request;
        request.requestType = c.requestType;
        request.deviceToken = "new-dt";
        request.userAccountGuid = "new-user";
        request.refreshToken = "new-rt";
        request.scope = "new-scope";
        request.clientID = "new-client";
        EXPECT_TRUE(helper.updateTEVRef(session, request)) << c.requestType;
        std::vector<std::string> after;
        for (SessionText f : kFields) after.push_back(session->text(f));
        EXPECT_EQ(after, c.after) << c.requestType;
        EXPECT_EQ(session->text(SessionText::endpoint), "https://ids.test.invalid");
        // The helper must not keep a reference to the session after the call, so the test's
        // pointer is again the sole owner.
        EXPECT_EQ(session.use_count(), 1);
    }
}

TEST(SessionUpdate, AnEmptyReferenceIsRefused) {
    Logger::getInstance().initialize();
    testsupport::LogCursor log;
    RequestData request;
    request.requestType = "fetchTokenFromDeviceToken";
    EXPECT_FALSE(TEVLibHelper().updateTEVRef(nullptr, request));
    EXPECT_THAT(log.newMessages("WARN"), ::testing::ElementsAre("TEVRef is empty while updating TEVRef!"));
}

}  // namespace
