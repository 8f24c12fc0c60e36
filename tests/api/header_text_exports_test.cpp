// Texts that become header values, given at the C boundary: the library loaded
// as a client loads it, its requests routed to the capturing HTTPS stand-in.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "support/https_stand_in.h"
#include "support/loaded_library.h"
#include "support/log_reader.h"
#include "support/scoped_env.h"
#include "support/test_root.h"
#include "tevlib.h"

namespace {

using ::testing::Contains;
using Library = testsupport::LoadedLibrary;

int ignoreCallback(int, const char*, void*) { return 0; }

// A text with a control character, as a C argument and as XML character references.
struct Unfit {
    const char* name;
    std::string text;
    std::string xml;
};

const std::vector<Unfit> kUnfit = {
    {"CR LF", "c\r\nX-Injected: 1", "c&#13;&#10;X-Injected: 1"},
    {"CR", "c\rX-Injected: 1", "c&#13;X-Injected: 1"},
    {"LF", "c\nX-Injected: 1", "c&#10;X-Injected: 1"},
    {"DEL", "c\x7F", "c&#127;"},
};

class HeaderTextExports : public testsupport::HermeticTest {
protected:
    void SetUp() override {
        ASSERT_TRUE(lib_.loaded()) << dlerror();
        for (const char* name : {"https_proxy", "HTTPS_PROXY", "http_proxy", "HTTP_PROXY", "all_proxy", "ALL_PROXY",
                                 "no_proxy", "NO_PROXY"})
            env_.unset(name);
        standIn_.routeLibraryHere(env_);
    }
    TEVRef session(const std::string& userAgent = "Agent/1.0") {
        const std::string document = std::string("<kfaArgs><endPoint>") + testsupport::kStandInHost +
                                     "</endPoint><userAgent>" + userAgent + "</userAgent></kfaArgs>";
        return TEV_FN(lib_, TEV_createRefExWithXMLParams)(&context_, document.c_str());
    }
    // Releasing waits for the session's running requests, so what they sent has arrived.
    void release(TEVRef& ref) { ASSERT_EQ(TEV_FN(lib_, TEV_releaseRef)(&ref), 0); }

    testsupport::ScopedEnv env_;
    testsupport::HttpsStandIn standIn_{root_.path() / "stand-in"};
    testsupport::LoadedLibrary lib_;
    int context_ = 0;
};

std::string keyDocument(const std::string& clientId, const std::string& scope) {
    return "<kfaArgs><clientId>" + clientId + "</clientId><clientSecret>s</clientSecret><key>K</key><scope>" + scope +
           "</scope></kfaArgs>";
}

// Valid texts go out as the exact headers they were.
TEST_F(HeaderTextExports, ValidTextsAreSentAsTheirHeaders) {
    const std::string agent = "Agent/1.0 (x;\ty)";  // a tab may stand inside a value
    const std::function<int(TEVRef)> calls[] = {
        [&](TEVRef ref) {
            return TEV_FN(lib_, TEV_fetchContinueToken)(ref, "b", "client-1", nullptr, nullptr, nullptr, nullptr,
                                                        &ignoreCallback);
        },
        [&](TEVRef ref) {
            return TEV_FN(lib_, TEV_fetchIDPResponseForKey)(ref, keyDocument("client-2", "openid").c_str(),
                                                            &ignoreCallback);
        },
    };
    for (const auto& call : calls) {
        TEVRef ref = session(agent);
        ASSERT_NE(ref, 0u);
        ASSERT_EQ(call(ref), 0);
        release(ref);
    }
    const auto got = standIn_.received();
    ASSERT_EQ(got.size(), 2u);
    for (const auto& request : got) {
        EXPECT_EQ(request.header("User-Agent"), agent);
        EXPECT_EQ(request.headers.count("User-Agent"), 1u);
    }
    EXPECT_EQ(got[0].target, "/tev/jumptoken/v1");
    EXPECT_EQ(got[0].header("X-TEV-ClientId"), "client-1");
    EXPECT_EQ(got[1].target, "/tev/token/v1");
    EXPECT_EQ(got[1].header("X-TEV-ClientId"), "client-2");
    EXPECT_EQ(got[1].header("Cookie"),
              "response_type=code;scope=openid;client_id=client-2;domain_id=KestaID;redirect_uri=qel-app1://path;");
}

// Each export that takes a header's text refuses one with a control character,
// names it in its usual line, and starts nothing.
TEST_F(HeaderTextExports, AControlCharacterInAHeaderTextIsRefusedAndNothingIsSent) {
    using Call = std::function<int(const Library&, TEVRef, const Unfit&)>;
    struct Case {
        const char* header;
        const char* line;
        Call call;
    };
    const Case cases[] = {
        {"X-TEV-ClientId of TEV_fetchContinueToken", "Invalid argument inTargetClientId while invoking TEV_fetchContinueToken",
         [](const Library& lib, TEVRef ref, const Unfit& u) {
             return TEV_FN(lib, TEV_fetchContinueToken)(ref, "b", u.text.c_str(), nullptr, nullptr, nullptr, nullptr,
                                                        &ignoreCallback);
         }},
        {"X-TEV-ClientId of TEV_fetchAccessToken", "Invalid argument inClientID while invoking TEV_fetchAccessToken",
         [](const Library& lib, TEVRef ref, const Unfit& u) {
             return TEV_FN(lib, TEV_fetchAccessToken)(ref, u.text.c_str(), "s", "u", "", "openid",
                                                      &ignoreCallback);
         }},
        {"X-TEV-ClientId of TEV_fetchAccessToken2", "Invalid value for clientId while invoking TEV_fetchAccessToken2",
         [](const Library& lib, TEVRef ref, const Unfit& u) {
             const std::string document = "<kfaArgs><clientId>" + u.xml +
                                          "</clientId><clientSecret>s</clientSecret><userGUID>u</userGUID>"
                                          "<scope>openid</scope></kfaArgs>";
             return TEV_FN(lib, TEV_fetchAccessToken2)(ref, document.c_str(), &ignoreCallback);
         }},
        {"X-TEV-ClientId and Cookie of TEV_fetchIDPResponseForKey",
         "Invalid value for clientId while invoking TEV_fetchIDPResponseForKey",
         [](const Library& lib, TEVRef ref, const Unfit& u) {
             return TEV_FN(lib, TEV_fetchIDPResponseForKey)(ref, keyDocument(u.xml, "openid").c_str(),
                                                            &ignoreCallback);
         }},
        {"X-TEV-ClientId of TEV_fetchIDPResponseForKey for a device token",
         "Invalid value for clientId while invoking TEV_fetchIDPResponseForKey",
         [](const Library& lib, TEVRef ref, const Unfit& u) {
             const std::string document = "<kfaArgs><clientId>" + u.xml +
                                          "</clientId><clientSecret>s</clientSecret><deviceId>d</deviceId>"
                                          "<deviceToken>t</deviceToken></kfaArgs>";
             return TEV_FN(lib, TEV_fetchIDPResponseForKey)(ref, document.c_str(), &ignoreCallback);
         }},
        {"Cookie of TEV_fetchIDPResponseForKey", "Invalid value for scope while invoking TEV_fetchIDPResponseForKey",
         [](const Library& lib, TEVRef ref, const Unfit& u) {
             return TEV_FN(lib, TEV_fetchIDPResponseForKey)(ref, keyDocument("c", u.xml).c_str(), &ignoreCallback);
         }},
        {"X-TEV-ClientId of TEV_revokeDeviceToken", "Invalid argument inClientID while invoking TEV_revokeDeviceToken",
         [](const Library& lib, TEVRef ref, const Unfit& u) {
             return TEV_FN(lib, TEV_revokeDeviceToken)(ref, "u", u.text.c_str(), nullptr, &ignoreCallback);
         }},
        {"X-TEV-ClientId of TEV_logOutUserForClient",
         "Invalid argument inClientID while invoking TEV_logOutUserForClient",
         [](const Library& lib, TEVRef ref, const Unfit& u) {
             return TEV_FN(lib, TEV_logOutUserForClient)(ref, "u", u.text.c_str(), &ignoreCallback);
         }},
    };
    TEVRef ref = session();
    ASSERT_NE(ref, 0u);
    for (const Case& c : cases) {
        for (const Unfit& u : kUnfit) {
            SCOPED_TRACE(std::string(c.header) + ", " + u.name);
            const testsupport::LogCursor log;
            EXPECT_EQ(c.call(lib_, ref, u), TEV_ERROR_INVALID_ARGUMENTS);
            EXPECT_THAT(log.newMessages("WARN"), Contains(c.line));
        }
    }
    release(ref);
    EXPECT_TRUE(standIn_.received().empty());
}

// Proxy credentials go into the proxy's authorization header.
TEST_F(HeaderTextExports, ProxyCredentialsWithAControlCharacterAreRefused) {
    TEVRef ref = session();
    ASSERT_NE(ref, 0u);
    for (const Unfit& u : kUnfit) {
        SCOPED_TRACE(u.name);
        const testsupport::LogCursor log;
        EXPECT_EQ(TEV_FN(lib_, TEV_setProxyCredentialsInTEVLibSession)(ref, u.text.c_str(), "p", false),
                  TEV_ERROR_INVALID_ARGUMENTS);
        EXPECT_EQ(TEV_FN(lib_, TEV_setProxyCredentialsInTEVLibSession)(ref, "u", u.text.c_str(), false),
                  TEV_ERROR_INVALID_ARGUMENTS);
        EXPECT_EQ(TEV_FN(lib_, TEV_setProxyCredentials)(u.text.c_str(), "p"), TEV_ERROR_INVALID_ARGUMENTS);
        EXPECT_EQ(TEV_FN(lib_, TEV_setProxyCredentials)("u", u.text.c_str()), TEV_ERROR_INVALID_ARGUMENTS);
        EXPECT_THAT(log.newMessages("INFO"),
                    ::testing::IsSupersetOf(
                        {"Invalid argument inProxyUsername to setProxyCredentialsInTEVLibSession...",
                         "Invalid argument inProxyPassword to setProxyCredentialsInTEVLibSession..."}));
        EXPECT_THAT(log.newMessages("WARN"), Contains("invalid arguments to TEV_setProxyCredentials"));
    }
    EXPECT_EQ(TEV_FN(lib_, TEV_setProxyCredentialsInTEVLibSession)(ref, "u", "p\tq", false), USER_AUTH_SUCCESS);
    release(ref);
}

// The session's user agent goes with every request: a document that holds one
// with a control character opens no session, as a malformed document opens none.
TEST_F(HeaderTextExports, ASessionDocumentWithAControlCharacterInItsUserAgentOpensNoSession) {
    for (const Unfit& u : kUnfit) {
        SCOPED_TRACE(u.name);
        const testsupport::LogCursor log;
        TEVRef ref = session("ua" + u.xml);
        EXPECT_EQ(ref, 0u);
        EXPECT_THAT(log.newMessages("WARN"), Contains("Invalid value for userAgent in TEV_createRefExWithXMLParams"));
        if (ref != 0) {
            TEV_FN(lib_, TEV_fetchContinueToken)(ref, "b", "c", nullptr, nullptr, nullptr, nullptr, &ignoreCallback);
            release(ref);
        }
    }
    EXPECT_TRUE(standIn_.received().empty());
}

}  // namespace
