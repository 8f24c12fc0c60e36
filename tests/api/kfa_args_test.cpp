/*
 * Feeds small kfaArgs documents to the readers for access-token, key and login requests, and
 * compares the result, the exact log lines and the values filled in. The fixture parses each
 * document into one parser, which the reader under test then queries. A log cursor opened after
 * the parsing limits the comparison to the lines of that reading. The last test goes through
 * TEVLibImpl instead, to see how a missing and an empty scope fare in the token request itself.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "api/async_test_support.h"
#include "api/kfa_args.h"
#include "api/tev_lib_impl.h"
#include "core/xml_parser.h"
#include "logging/legacy_logger.h"
#include "platform/com.h"
#include "support/log_reader.h"

namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

// Nothing is escaped, so callers can pass raw elements such as <scope/>, and values have to be
// valid XML text already.
std::string doc(const std::string& children) { return "<kfaArgs>" + children + "</kfaArgs>"; }
// An empty value gives <clientId></clientId>, which the readers must treat like <clientId/>; the
// tables use both spellings.
std::string el(const std::string& name, const std::string& value) {
    return "<" + name + ">" + value + "</" + name + ">";
}

class KfaArgsTest : public ::testing::Test {
protected:
    // The parser member already exists when this runs, so COM is initialised after its
    // construction but before its first document. The logger comes first because the tests read
    // what it writes.
    void SetUp() override {
        Logger::getInstance().initialize();
        platform::comInitialize();
    }
    // Loads the document; fails the test when it is not well-formed.
    void load(const std::string& text) { ASSERT_TRUE(parser_.initWithXMLString(text)) << text; }
    // Used again for every row of a table, which relies on each load replacing the elements of the
    // document before.
    XMLParser parser_;
};

using KfaArgsAccessToken = KfaArgsTest;

// Reading stops at the first required value that is missing or empty. With only clientId present,
// the single warning names clientSecret, although userGUID is missing as well.
TEST_F(KfaArgsAccessToken, MissingAndEmptyValues) {
    const std::string op = " while invoking TEV_fetchAccessToken2";
    const std::string required = el("clientId", "c") + el("clientSecret", "s") + el("userGUID", "u");
    struct Case {
        std::string children;
        bool ok;
        std::vector<std::string> warnings;
        // Rows that expect a refusal leave these out, since the values are compared only after a
        // successful reading.
        std::string scope = "", saoGuid = "", locale = "";
    };
    // The log calls the element userGUID by the name userAccountGuid. A missing saoGUID gives no
    // warning: the second row lists only the one for the scope.
    const std::vector<Case> cases = {
        {required + el("saoGUID", "sao") + el("scope", "openid") + el("locale", "fr_FR"), true, {}, "openid", "sao",
         "fr_FR"},
        // A missing scope takes the default; an empty one goes on, to fail the token request's check.
        {required, true, {"Failed to retreive scope from the input xml" + op}, "openid,KestaId", "", ""},
        {required + "<scope/>", true, {}, "", "", ""},
        {"", false, {"Failed to retreive clientId from the input xml" + op}},
        {el("clientId", ""), false, {"Invalid value for clientId" + op}},
        {el("clientId", "c"), false, {"Failed to retreive clientSecret from the input xml" + op}},
        {el("clientId", "c") + "<clientSecret/>", false, {"Invalid value for clientSecret" + op}},
        {el("clientId", "c") + el("clientSecret", "s"), false,
         {"Failed to retreive userAccountGuid from the input xml" + op}},
        {el("clientId", "c") + el("clientSecret", "s") + el("userGUID", ""), false,
         {"Invalid value for userAccountGuid" + op}},
        // Other elements are ignored.
        {"<other>x</other>" + required + el("scope", "a") + el("locale", "x"), true, {}, "a", "", "x"},
    };
    for (const Case& c : cases) {
        load(doc(c.children));
        // Opened after the load, so that lines from the parsing do not count towards the case.
        testsupport::LogCursor log;
        // New for each row, so a value kept from the row before cannot pass for one that was read.
        AccessTokenArgs args;
        EXPECT_EQ(readAccessTokenArgs(parser_, args), c.ok) << c.children;
        // An empty list of warnings is a check too: it demands that no WARN line was written.
        EXPECT_THAT(log.newMessages("WARN"), ElementsAreArray(c.warnings)) << c.children;
        if (!c.ok) continue;
        EXPECT_EQ(args.clientId, "c");
        EXPECT_EQ(args.clientSecret, "s");
        EXPECT_EQ(args.userGuid, "u");
        EXPECT_EQ(args.scope, c.scope) << c.children;
        EXPECT_EQ(args.saoGuid, c.saoGuid) << c.children;
        EXPECT_EQ(args.locale, c.locale) << c.children;
    }
}

// The scope is given to keep its warning out of the way. saoGUID is missing here as well, and
// since ElementsAre allows just the locale's line, its absence must go unlogged at INFO.
TEST_F(KfaArgsAccessToken, AMissingLocaleIsLoggedAtInfo) {
    load(doc(el("clientId", "c") + el("clientSecret", "s") + el("userGUID", "u") + el("scope", "o")));
    testsupport::LogCursor log;
    AccessTokenArgs args;
    ASSERT_TRUE(readAccessTokenArgs(parser_, args));
    EXPECT_THAT(log.newMessages("INFO"),
                ElementsAre("Failed to retreive locale from the input xml while invoking TEV_fetchAccessToken2"));
}

using KfaArgsKeyRequest = KfaArgsTest;

// A key with a value makes the reader skip deviceId and deviceToken; without a key element both
// are required. An empty key is refused even when the device values are there, so it does not fall
// back to them.
TEST_F(KfaArgsKeyRequest, TheKeyDecidesWhetherTheDeviceValuesAreRead) {
    const std::string op = " while invoking TEV_fetchIDPResponseForKey";
    // The locale is part of the common prefix, which is why every accepted row can expect en_GB.
    const std::string client = el("clientId", "c") + el("clientSecret", "s") + el("locale", "en_GB");
    const std::string device = el("deviceId", "d") + el("deviceToken", "t");
    const std::string tail = el("scope", "sc") + el("state", "st");
    struct Case {
        std::string children;
        bool ok;
        std::vector<std::string> warnings;
        std::string key = "", deviceId = "", deviceToken = "", scope = "", state = "";
    };
    // A missing key gives no warning, as the second row shows. Leaving out scope and state costs
    // one warning each and gives "openid,KestaId" and an empty state, while the empty elements
    // <scope/> and <state/> are taken as they are, without a warning.
    const std::vector<Case> cases = {
        {client + el("key", "k") + device + tail, true, {}, "k", "", "", "sc", "st"},  // device values ignored
        {client + device + tail, true, {}, "", "d", "t", "sc", "st"},
        {client + device, true,
         {"Failed to retreive scope from the input xml" + op, "Failed to retreive state from the input xml" + op},
         "", "d", "t", "openid,KestaId", ""},
        {client + device + "<scope/><state/>", true, {}, "", "d", "t", "", ""},
        {client + "<key/>" + device, false, {"Invalid value for authKey" + op}},
        {client, false, {"Failed to retreive deviceId from the input xml" + op}},
        {client + "<deviceId/>", false, {"Invalid value for deviceId" + op}},
        {client + el("deviceId", "d"), false, {"Failed to retreive deviceToken from the input xml" + op}},
        {client + el("deviceId", "d") + "<deviceToken/>", false, {"Invalid value for deviceToken" + op}},
        {"", false, {"Failed to retreive clientId from the input xml" + op}},
        {"<clientId/>", false, {"Invalid value for clientId" + op}},
        {el("clientId", "c"), false, {"Failed to retreive clientSecret from the input xml" + op}},
        {el("clientId", "c") + "<clientSecret/>", false, {"Invalid value for clientSecret" + op}},
    };
    for (const Case& c : cases) {
        load(doc(c.children));
        testsupport::LogCursor log;
        KeyRequestArgs args;
        EXPECT_EQ(readKeyRequestArgs(parser_, args), c.ok) << c.children;
        EXPECT_THAT(log.newMessages("WARN"), ElementsAreArray(c.warnings)) << c.children;
        if (!c.ok) continue;
        EXPECT_EQ(args.locale, "en_GB");
        EXPECT_EQ(args.key, c.key) << c.children;
        EXPECT_EQ(args.deviceId, c.deviceId) << c.children;
        EXPECT_EQ(args.deviceToken, c.deviceToken) << c.children;
        EXPECT_EQ(args.scope, c.scope) << c.children;
        EXPECT_EQ(args.state, c.state) << c.children;
    }
}

using KfaArgsLogin = KfaArgsTest;

TEST_F(KfaArgsLogin, RequiredValuesStopTheReadingOptionalOnesAreLogged) {
    const std::string op = " while invoking TEV_QPLLogin";
    // Each pair holds the element's name and the name used in the log, which differ for
    // userPassword. The order must match the order in which readLoginArgs reads, or an earlier
    // missing value would be reported instead of the expected one.
    const std::vector<std::pair<std::string, std::string>> required = {
        {"userName", "userName"}, {"userPassword", "password"}, {"clientId", "clientId"},
        {"clientSecret", "clientSecret"}, {"deviceId", "deviceId"}};
    // Each required value missing and empty, with all before it present.
    std::string before;
    // For clientId, the third entry, the document holds userName and userPassword with values, and
    // then either nothing or <clientId/>.
    for (const auto& [element, logged] : required) {
        for (bool empty : {false, true}) {
            load(doc(before + (empty ? "<" + element + "/>" : "")));
            testsupport::LogCursor log;
            LoginArgs args;
            EXPECT_FALSE(readLoginArgs(parser_, args)) << element;
            EXPECT_THAT(log.newMessages("WARN"),
                        ElementsAre(empty ? "Invalid value for " + logged + op
                                          : "Failed to retreive " + logged + " from the input xml" + op));
        }
        // Added only after both variants have run, so the next value is tested with this one
        // present.
        before += el(element, element + "-value");
    }
    // The scope comes after the optional device name and is required too.
    for (bool empty : {false, true}) {
        // The device name is supplied because its absence would add a warning of its own. Unlike
        // the other two readers, this one has no default for a missing scope.
        load(doc(before + el("deviceName", "pc") + (empty ? "<scope/>" : "")));
        testsupport::LogCursor log;
        LoginArgs args;
        EXPECT_FALSE(readLoginArgs(parser_, args));
        EXPECT_THAT(log.newMessages("WARN"),
                    ElementsAre(empty ? "Invalid value for scope" + op
                                      : "Failed to retreive scope from the input xml" + op));
    }

    // Now the device name is missing: that is logged at WARN, yet the reading succeeds. The three
    // other optional values are logged at INFO, in the order they are read.
    load(doc(before + el("scope", "openid")));
    testsupport::LogCursor log;
    LoginArgs args;
    ASSERT_TRUE(readLoginArgs(parser_, args));
    EXPECT_THAT(log.newMessages("WARN"), ElementsAre("Failed to retreive deviceName from the input xml" + op));
    EXPECT_THAT(log.newMessages("INFO"),
                ElementsAre("Failed to retreive state from the input xml" + op,
                            "Failed to retreive redirectUri from the input xml" + op,
                            "Failed to retreive locale from the input xml" + op));
    // The value comes from the element userPassword, even though the log calls it password.
    EXPECT_EQ(args.userPassword, "userPassword-value");
    EXPECT_EQ(args.deviceId, "deviceId-value");
    EXPECT_EQ(args.scope, "openid");
    EXPECT_EQ(args.deviceName, "");

    load(doc(before + "<deviceName/>" + el("scope", "openid") + "<state/><redirectUri/><locale/>"));
    // A cursor of its own leaves out the lines of the first successful reading.
    testsupport::LogCursor emptyLog;
    ASSERT_TRUE(readLoginArgs(parser_, args));
    // An empty device name is worded differently from an empty required value, which would be
    // logged as "Invalid value for".
    EXPECT_THAT(emptyLog.newMessages("WARN"), ElementsAre("Empty deviceName" + op));
    EXPECT_THAT(emptyLog.newMessages("INFO"),
                ElementsAre("empty state received in TEV_QPLLogin", "empty redirectUri received in TEV_QPLLogin",
                            "empty locale received in TEV_QPLLogin"));
}

// Through the operations: the document's outcome reaches the token request.
class KfaArgsOperations : public KfaArgsTest {
protected:
    void SetUp() override {
        KfaArgsTest::SetUp();
        // A principal left by an earlier test would let the request get past the store, and the
        // first expectation would fail. The base SetUp has to come before this, so that logger and
        // COM are ready.
        asynctest::clearStore();
        ref_ = impl_.createRef(nullptr, 0);
        ASSERT_NE(ref_, 0u);
    }
    // Runs even when the assertion in SetUp failed, and then passes a reference of 0.
    void TearDown() override { impl_.releaseRef(&ref_); }
    TEVLibImpl impl_;
    TEVRef ref_ = 0;
};

TEST_F(KfaArgsOperations, TheScopeDefaultReachesTheTokenRequestAnEmptyScopeFailsThere) {
    const std::string required = el("clientId", "c") + el("clientSecret", "s") + el("userGUID", "u");
    // The callback checks nothing, because both requests are judged by the status they return
    // directly.
    ClientCallbackFn cb = [](int, const char*, void*) { return 0; };
    {
        testsupport::LogCursor log;  // nothing stored: the request gets as far as the store
        // The default scope passes the argument check, so the next obstacle is the empty store.
        // This status therefore proves that the default arrived.
        EXPECT_EQ(impl_.fetchAccessToken2(ref_, doc(required).c_str(), cb), TEV_ERROR_DEVICE_TOKEN_NOT_PRESENT);
        EXPECT_THAT(log.newMessages("WARN"),
                    ElementsAre("Failed to retreive scope from the input xml while invoking TEV_fetchAccessToken2",
                                "Failed to fetch device token and device id"));
    }
    testsupport::LogCursor log;
    EXPECT_EQ(impl_.fetchAccessToken2(ref_, doc(required + "<scope/>").c_str(), cb), TEV_ERROR_INVALID_ARGUMENTS);
    // Only one warning: the request ends at the scope check and does not reach the store, which
    // would have logged the missing device token. The line names TEV_fetchAccessToken although
    // fetchAccessToken2 was called.
    EXPECT_THAT(log.newMessages("WARN"), ElementsAre("Invalid argument inScope while invoking TEV_fetchAccessToken"));
}

}  // namespace
