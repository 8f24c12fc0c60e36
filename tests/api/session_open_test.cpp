/*
 * Opens sessions through createRef, createRefEx, createRefForProductVersion and
 * createRefExWithXMLParams and checks both the registered session and the log lines written on the
 * way. A returned handle is turned into a registry key, and the session found there is read for
 * its endpoint, context and texts; a refused creation returns 0. The fixture's keep collects the
 * handles and its destructor releases them, so a test that stops early leaves no session behind.
 * Log checks depend on a LogCursor being created before the call they examine.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <regex>
#include <thread>

#include "api/shared_object_registry.h"
#include "api/tev_lib_data.h"
#include "api/tev_lib_impl.h"
#include "core/endpoint_config.h"
#include "platform/com.h"
#include "platform/paths.h"
#include "storage/secure_store_bridge.h"
#include "support/log_reader.h"
#include "support/test_root.h"

namespace {

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::IsSupersetOf;
using ::testing::Not;

// The handle is never dereferenced: it is formatted as text and looked up, just as for a client's
// call.
std::shared_ptr<TEVLibData> sessionOf(TEVRef ref) {
    std::wstring key;
    refToSharedObjectKey(ref, key);
    return SharedObjectRegistry::getInstance().find(key);
}

// Asks the configuration for the default instead of repeating it, so the expectations follow
// whichever default is in force.
std::string defaultUrl() {
    std::string url;
    kesta::vor::internal::GetDefaultIdentityServiceUrl(url);
    return url;
}

// Opens sessions through the facade and releases whatever a test opened.
class SessionOpen : public ::testing::Test {
protected:
    // The body runs before any member is destroyed, so impl_ can still release the handles, also
    // after a fatal assertion has ended the test.
    ~SessionOpen() override {
        for (TEVRef ref : opened_) impl_.releaseRef(&ref);
        std::error_code ec;
        // Left in place, the marker would switch TRACE lines on for later tests. The error_code
        // overload does not throw when the file is absent, which it is unless a test called
        // traceOn.
        std::filesystem::remove(platform::tempFolder() / "Zolan.trace", ec);
    }
    // Passes the handle through so that a creation can be wrapped in place. Zero stands for a
    // refused creation and is not stored, since there is nothing to release.
    TEVRef keep(TEVRef ref) {
        if (ref) opened_.push_back(ref);
        return ref;
    }
    // TRACE lines of the input document are written only with the trace marker.
    void traceOn() { testsupport::writeFile(platform::tempFolder() / "Zolan.trace", ""); }

    TEVLibImpl impl_;
    int context_ = 0;
    std::vector<TEVRef> opened_;
};

TEST_F(SessionOpen, EachWayRegistersASessionWithItsEndpoint) {
    struct Case {
        const char* name;
        // The facade and the context arrive as parameters, so the table entries capture nothing
        // and a single loop can drive them.
        std::function<TEVRef(TEVLibImpl&, void*)> open;
        std::string endpoint;
    };
    const Case cases[] = {
        {"createRef", [](TEVLibImpl& i, void* c) { return i.createRef(c, 1); }, defaultUrl()},
        {"createRefEx null", [](TEVLibImpl& i, void* c) { return i.createRefEx(c, nullptr); }, defaultUrl()},
        {"createRefEx empty", [](TEVLibImpl& i, void* c) { return i.createRefEx(c, ""); }, defaultUrl()},
        {"createRefEx host", [](TEVLibImpl& i, void* c) { return i.createRefEx(c, "ims.example.test:8443"); },
         "https://ims.example.test:8443"},
        {"productVersion", [](TEVLibImpl& i, void* c) { return i.createRefForProductVersion(c, "V7GM"); },
         defaultUrl()},
        {"xml null", [](TEVLibImpl& i, void* c) { return i.createRefExWithXMLParams(c, nullptr); }, defaultUrl()},
        {"xml endPoint",
         [](TEVLibImpl& i, void* c) {
             return i.createRefExWithXMLParams(c, "<kfaArgs><endPoint>host.example.test</endPoint></kfaArgs>");
         },
         "https://host.example.test"},
        {"xml LEID only",
         [](TEVLibImpl& i, void* c) { return i.createRefExWithXMLParams(c, "<kfaArgs><LEID>V1GM</LEID></kfaArgs>"); },
         defaultUrl()},
    };
    // 36 characters between the braces: 32 hexadecimal digits and 4 hyphens. The stricter digit
    // pattern is checked in the GUID test.
    std::wregex guidForm(L"\\{[0-9A-F-]{36}\\}");
    std::set<std::wstring> guids;
    std::set<TEVRef> handles;
    for (const auto& c : cases) {
        TEVRef ref = keep(c.open(impl_, &context_));
        ASSERT_NE(ref, 0u) << c.name;
        auto session = sessionOf(ref);
        ASSERT_NE(session, nullptr) << c.name;
        EXPECT_EQ(session->text(SessionText::endpoint), c.endpoint) << c.name;
        // The context is compared by address: the session must hand back the client's own pointer.
        EXPECT_EQ(session->clientContext(), &context_) << c.name;
        EXPECT_TRUE(std::regex_match(session->sessionGuid(), guidForm)) << c.name;
        EXPECT_NE(session->helper(), nullptr) << c.name;
        guids.insert(session->sessionGuid());
        handles.insert(ref);
    }
    // The sessions stay open during the loop, so a repeated GUID or handle would leave its set
    // with fewer than eight entries.
    EXPECT_EQ(guids.size(), std::size(cases));
    EXPECT_EQ(handles.size(), std::size(cases));
}

TEST_F(SessionOpen, CreateRefLogsItsLines) {
    testsupport::LogCursor log;
    keep(impl_.createRef(&context_, 0));
    auto lines = log.newLines();
    // A fatal check, because the lines below are indexed; further lines after the fifth are
    // allowed.
    ASSERT_GE(lines.size(), 5u);
    EXPECT_EQ(lines[0].message, "Build Version - 10.0.0.71");
    EXPECT_EQ(lines[1].message, "Logging Level verbosity Set  to 4");
    EXPECT_EQ(lines[2].message, "Creating TEVLib instance ...");
    EXPECT_EQ(lines[2].level, "[INFO]");
    EXPECT_EQ(lines[2].component, "TEVLib");
    EXPECT_EQ(lines[3].message, "Failed to get proxy user name from local db in getProxyCredentialsFromLocalStore");
    // The component changes here: the helper reports the failed lookup first, then the facade
    // reports that it goes on without credentials. Both happen while an ordinary session is being
    // opened.
    EXPECT_EQ(lines[3].component, "TEVLibHelper");
    EXPECT_EQ(lines[4].message, "Failed get proxy credentials from local store while creating TEVLib instance ...");
    EXPECT_EQ(lines[4].level, "[INFO]");
}

TEST_F(SessionOpen, CreateRefExLogsItsLines) {
    testsupport::LogCursor log;
    keep(impl_.createRefEx(&context_, "h.example.test"));
    // Only the presence of these two lines matters; their order and any lines around them are left
    // open.
    EXPECT_THAT(log.newMessages("INFO"),
                IsSupersetOf({"Creating TEVLib Ex instance ...",
                              "Failed get proxy credentials from local store while creating TEVLib Ex instance ..."}));
}

TEST_F(SessionOpen, ProductVersionNeedsALeid) {
    // The cast gives the braced list a single element type; a bare nullptr beside a string literal
    // would not deduce.
    for (const char* leid : {static_cast<const char*>(nullptr), ""}) {
        testsupport::LogCursor log;
        EXPECT_EQ(impl_.createRefForProductVersion(&context_, leid), 0u);
        EXPECT_THAT(log.newMessages("WARN"), ElementsAre("invalid LEID in the TEV_createRefForProductVersion call"));
        // The creation line is written before the LEID is examined, so it appears even for a call
        // that returns 0.
        EXPECT_THAT(log.newMessages("INFO"), Contains("Creating TEVLib instance with product Version ..."));
    }
}

TEST_F(SessionOpen, ProductVersionTellsGmFromNonGm) {
    // The rows fit one rule: the first "GM" must be the end of the text. In "V10GM" it starts at
    // position 3 and nothing follows; in "GMGM" it starts at 0 and two characters follow, so the
    // second "GM" is not considered.
    const std::pair<const char*, const char*> cases[] = {
        {"V10GM", "This product version is for GM"},
        {"GM", "This product version is for GM"},
        {"X", "This product version is for non-GM"},
        {"GMX", "This product version is for non-GM"},
        {"GMGM", "This product version is for non-GM"},  // the first "GM" decides
    };
    for (const auto& [leid, line] : cases) {
        testsupport::LogCursor log;
        ASSERT_NE(keep(impl_.createRefForProductVersion(&context_, leid)), 0u);
        // The same address is expected twice, in the fallback line and in the closing line that
        // also names the LEID. The list is exact, so an added INFO line in this path fails the
        // test.
        std::string url = defaultUrl();
        EXPECT_THAT(log.newMessages("INFO"),
                    ElementsAre("Build Version - 10.0.0.71", "Logging Level verbosity Set  to 4",
                                "Creating TEVLib instance with product Version ...", line,
                                "received empty url from quorlib taking fallback urls",
                                "Fallback URL taken for TEVLib:" + url,
                                std::string("Created TEVLib instance with LEID:") + leid + " and endpoint:" + url,
                                "Failed to get proxy user name from local db in getProxyCredentialsFromLocalStore",
                                "Failed get proxy credentials from local store while creating TEVLib Ex instance ..."))
            << leid;
    }
}

TEST_F(SessionOpen, RememberedProxyCredentialsArriveInNewSessions) {
    // The mutex is handed to each store call rather than locked here.
    std::mutex* lock = getSecureStoreMutex();
    ASSERT_EQ(setValueInSecureStore(lock, "Kesta Proxy Username", "Username", "proxy-user"), 0);
    ASSERT_EQ(setValueInSecureStore(lock, "Kesta Proxy Password", "Password", "proxy-pass"), 0);
    testsupport::LogCursor log;
    TEVRef ref = keep(impl_.createRef(&context_, 0));
    // The entries are removed before any check on the new session, so a fatal failure cannot leave
    // them for later tests. The values read below must therefore come from the session and not
    // from the store.
    deleteValueFromSecureStore(lock, "Kesta Proxy Username", "Username");
    deleteValueFromSecureStore(lock, "Kesta Proxy Password", "Password");
    ASSERT_NE(ref, 0u);
    EXPECT_EQ(sessionOf(ref)->text(SessionText::proxyUsername), "proxy-user");
    EXPECT_EQ(sessionOf(ref)->text(SessionText::proxyPassword), "proxy-pass");
    EXPECT_THAT(log.newMessages("INFO"),
                Not(Contains("Failed get proxy credentials from local store while creating TEVLib instance ...")));
}

TEST_F(SessionOpen, XmlParamsSetsUserAgentAndLocale) {
    TEVRef ref = keep(impl_.createRefExWithXMLParams(
        &context_, "<kfaArgs><endPoint>e.example.test</endPoint><userAgent>app/2.1</userAgent>"
                   "<locale>fr_FR</locale></kfaArgs>"));
    ASSERT_NE(ref, 0u);
    auto session = sessionOf(ref);
    EXPECT_EQ(session->text(SessionText::userAgent), "app/2.1");
    EXPECT_EQ(session->text(SessionText::locale), "fr_FR");
}

// The byte E9 opens a three-byte UTF-8 sequence, but "<" follows it. That one byte becomes U+FFFD,
// written as EF BF BD, while the rest of the document, including the locale before it, is read as
// usual.
TEST_F(SessionOpen, XmlParamsWithIllFormedUtf8OpenASession) {
    TEVRef ref = keep(impl_.createRefExWithXMLParams(
        &context_, "<kfaArgs><locale>fr_FR</locale><userAgent>Caf\xE9</userAgent></kfaArgs>"));
    ASSERT_NE(ref, 0u);
    auto session = sessionOf(ref);
    EXPECT_EQ(session->text(SessionText::userAgent), "Caf\xEF\xBF\xBD");
    EXPECT_EQ(session->text(SessionText::locale), "fr_FR");
}

// An empty text is treated as a missing document, not as a malformed one: it is warned about and
// the session still opens with the default endpoint.
TEST_F(SessionOpen, XmlParamsWithoutDocumentFallsBackToTheDefault) {
    testsupport::LogCursor log;
    ASSERT_NE(keep(impl_.createRefExWithXMLParams(&context_, "")), 0u);
    EXPECT_THAT(log.newMessages("WARN"), ElementsAre("NULL argument inXMLData in TEV_createRefExWithXMLParams"));
    EXPECT_THAT(log.newMessages("INFO"),
                IsSupersetOf({"Fallback URL taken for TEVLib as that of prod :" + defaultUrl(),
                              "Created TEVLib instance with endpoint:" + defaultUrl() +
                                  " in TEV_createRefExWithXMLParams",
                              std::string("Failed to get proxy credentials from local store in "
                                          "TEV_createRefExWithXMLParams")}));
}

TEST_F(SessionOpen, XmlParamsLogsMissingAndEmptyValues) {
    // The marker has to exist before the call, otherwise the TRACE list below would be empty.
    traceOn();
    testsupport::LogCursor log;
    ASSERT_NE(keep(impl_.createRefExWithXMLParams(&context_, "<kfaArgs><endPoint/><userAgent></userAgent></kfaArgs>")),
              0u);
    // An element that is present but empty is reported as an invalid value, one that is absent as
    // a failed retrieval. The self-closing endPoint and the empty userAgent pair count alike, and
    // the missing locale is reported at INFO instead.
    EXPECT_THAT(log.newMessages("TRACE"),
                ElementsAre("Invalid value for endPoint in TEV_createRefExWithXMLParams",
                            "Failed to retreive LEID from the input xml in TEV_createRefExWithXMLParams",
                            "Invalid value for userAgent in TEV_createRefExWithXMLParams"));
    EXPECT_THAT(log.newMessages("INFO"),
                Contains("Failed to retreive locale from the input xml in TEV_createRefExWithXMLParams"));
}

TEST_F(SessionOpen, XmlParamsRejectsADocumentThatIsNotWellFormed) {
    // A closing tag that does not match, text without markup, and two root elements. Each is
    // refused with 0 rather than opened with the default.
    for (const char* doc : {"<kfaArgs><endPoint>x</kfaArgs>", "not xml", "<a></a><b></b>"}) {
        testsupport::LogCursor log;
        EXPECT_EQ(impl_.createRefExWithXMLParams(&context_, doc), 0u) << doc;
        EXPECT_THAT(log.newMessages("WARN"), ElementsAre("Failed to init input XML in TEV_createRefExWithXMLParams"));
    }
}

TEST_F(SessionOpen, XmlParamsAcceptsEitherComModeAndFailsOnOtherResults) {
    // COM mode belongs to a thread, so a fresh thread can choose the multithreaded one without
    // affecting the test's own. Initialization inside the call then reports a changed mode, which
    // must still count as usable.
    std::thread([&] {
        ASSERT_EQ(platform::comInitialize(platform::ComMode::multiThreaded), platform::kS_OK);
        EXPECT_NE(keep(impl_.createRefExWithXMLParams(&context_, "<kfaArgs/>")), 0u);  // RPC_E_CHANGED_MODE
        platform::comUninitialize();
    }).join();

    testsupport::LogCursor log;
    platform::setComInitializeFaultForTesting(platform::kE_FAIL);
    EXPECT_EQ(impl_.createRefExWithXMLParams(&context_, "<kfaArgs/>"), 0u);
    // Reset before the fatal size check below, since an early return would otherwise leave the
    // fault active for later tests.
    platform::setComInitializeFaultForTesting(platform::kS_OK);
    auto warnings = log.newMessages("WARN");
    ASSERT_EQ(warnings.size(), 1u);
    // rfind with start position 0 can match only at the beginning, so this compares the prefix and
    // leaves the error text open.
    EXPECT_TRUE(warnings[0].rfind("Failed in initializing COM in TEV_createRefExWithXMLParams, error : ", 0) == 0)
        << warnings[0];
}

TEST_F(SessionOpen, XmlParamsDoesNotReadFilesNamedByTheDocument) {
    std::string secretFile = (platform::tempFolder() / "secret.txt").string();
    // The file really exists and holds a plausible host name, so an expanded entity would show up
    // in the endpoint.
    testsupport::writeFile(secretFile, "leaked.example.test");
    std::string doc = "<?xml version=\"1.0\"?><!DOCTYPE kfaArgs [<!ENTITY e SYSTEM \"file://" + secretFile +
                      "\">]><kfaArgs><endPoint>&e;</endPoint></kfaArgs>";
    TEVRef ref = keep(impl_.createRefExWithXMLParams(&context_, doc.c_str()));
    // Two outcomes are accepted: the document is refused with 0, or a session opens whose endpoint
    // contains nothing from the file.
    if (ref != 0) {
        EXPECT_THAT(sessionOf(ref)->text(SessionText::endpoint), Not(::testing::HasSubstr("leaked")));
    }
    std::filesystem::remove(secretFile);
}

}  // namespace
