/*
 * Checks the text a session gives for a status code against the public constants. A table pairs
 * each listed constant's value with its spelling, the fixture asks a TEVLibData for the name of a
 * code, and the tests compare the two. They cover the table, HTTP statuses and codes that have no
 * name of their own. The last test reads its warnings back from the log, so the fixture
 * initializes the logger before each test.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "api/error_codes.h"
#include "api/tev_lib_data.h"
#include "logging/legacy_logger.h"
#include "support/log_reader.h"
#include "tevlib.h"

namespace {

using ::testing::Eq;

struct NamedCode {
    int code;
    const char* name;
};

// The header's constants against the names callbacks print: a name is the
// spelling of its constant.
#define NAMED(c) NamedCode{c, #c}
// In the macro the # operator takes its argument unexpanded, so the string is the constant's
// spelling even if the constant is itself a macro.
const NamedCode kNamed[] = {
    NAMED(USER_AUTH_SUCCESS), NAMED(TEV_ERROR_FAILURE), NAMED(TEV_ERROR_INVALID_ARGUMENTS),
    NAMED(TEV_ERROR_TIMEOUT), NAMED(TEV_ERROR_HTTPFAILURE), NAMED(TEV_ERROR_SSLFAILURE),
    NAMED(TEV_ERROR_AUTH_PROXY_REQUIRED), NAMED(TEV_ERROR_AUTH_PROXY_FAILED), NAMED(TEV_ERROR_IN_ACCESS_IDP),
    NAMED(TEV_ERROR_ANOTHER_REQUEST_IN_PROCESS), NAMED(TEV_ERROR_IN_READ_USER_DATA),
    NAMED(TEV_ERROR_IN_SAVE_USER_DATA), NAMED(TEV_ERROR_IN_REMOVE_USER_DATA),
    NAMED(TEV_ERROR_USER_DATA_NOT_PRESENT), NAMED(TEV_ERROR_IN_READ_DEVICE_TOKEN),
    NAMED(TEV_ERROR_IN_SAVE_DEVICE_TOKEN), NAMED(TEV_ERROR_IN_REMOVE_DEVICE_TOKEN),
    NAMED(TEV_ERROR_DEVICE_TOKEN_NOT_PRESENT), NAMED(TEV_ERROR_INVALID_DEVICE_TOKEN),
    NAMED(TEV_ERROR_CLIENTID_NOT_PRESENT), NAMED(TEV_ERROR_IN_FETCH_USER_ACCOUNTS),
    NAMED(TEV_ERROR_IN_SAVE_USER_FOR_CLIENTID), NAMED(TEV_ERROR_DEVICE_ID_NOT_PRESENT),
    NAMED(TEV_ERROR_DEFAULT_USER_FOR_CLIENTID_NOT_PRESENT), NAMED(TEV_ERROR_ACCESS_DENIED),
    NAMED(TEV_ERROR_INVALID_REQUEST), NAMED(TEV_ERROR_INVALID_CLIENT), NAMED(TEV_ERROR_INVALID_GRANT),
    NAMED(TEV_ERROR_UNAUTHORIZED_CLIENT), NAMED(TEV_ERROR_UNSUPPORTED_RESPONSE_TYPE),
    NAMED(TEV_ERROR_INVALID_SCOPE), NAMED(TEV_ERROR_UNSUPPORTED_GRANT_TYPE),
    NAMED(TEV_ERROR_IN_GET_AUTH_DATA_FROM_IDP), NAMED(TEV_ERROR_IN_GET_DEVICE_TOKEN_FROM_IDP),
    NAMED(TEV_ERROR_IN_GET_REFRESH_TOKEN_FROM_IDP), NAMED(TEV_ERROR_IN_GET_ACCESS_TOKEN_FROM_IDP),
    NAMED(TEV_ERROR_IN_GET_PROFILE_DATA_FROM_IDP), NAMED(TEV_ERROR_TOU_CHANGED),
    NAMED(TEV_ERROR_IN_REVOKE_DEVICE_TOKEN), NAMED(TEV_UNKNOWN_ERROR),
};
#undef NAMED

class StatusNames : public ::testing::Test {
protected:
    void SetUp() override { Logger::getInstance().initialize(); }
    // Starts from "unset", so a call that leaves the output alone shows up as a wrong name.
    // EXPECT_TRUE records a false return and still lets the caller's comparison run.
    std::string nameOf(int code) {
        std::string name = "unset";
        EXPECT_TRUE(session_.getErrorStringForCode(code, name));
        return name;
    }
    TEVLibData session_;
};

TEST_F(StatusNames, EveryNamedCodeHasTheNameOfItsConstant) {
    // Both sizes are checked at compile time, so a name added to the library's table stops the
    // build until this list and the two counts follow.
    static_assert(std::size(kNamed) == 40);
    static_assert(std::size(tevlib::kErrorNames) == 40);
    for (const auto& [code, name] : kNamed) EXPECT_EQ(nameOf(code), name) << code;
}

TEST_F(StatusNames, HttpStatusesAreNamedByTheirNumber) {
    for (int code : {401, 404, 429, 500, 599}) EXPECT_EQ(nameOf(code), "HTTP_ERROR_" + std::to_string(code));
}

TEST_F(StatusNames, UnnamedCodesFallBackWithOneWarning) {
    const char* kWarning = "errorCode does not exists in the error map, return generic error ";
    // 400 and 600 lie just outside the HTTP statuses named above: 401 and 599 get a numbered name,
    // these two get the generic one.
    for (int code : {400, 600, 88, 89, 122, 127, 20, -1, 65534}) {
        // A new cursor for each code keeps earlier warnings out of the count, so a single matcher
        // in ElementsAre demands exactly one warning per lookup.
        testsupport::LogCursor log;
        EXPECT_EQ(nameOf(code), "TEV_ERROR_FAILURE") << code;
        EXPECT_THAT(log.newMessages("WARN"), ::testing::ElementsAre(Eq(kWarning))) << code;
    }
}

}  // namespace
