// Opening and releasing sessions.
#include <atomic>
#include <cstdint>
#include <cstring>
#include <future>
#include <memory>
#include <new>
#include <string>

#include "api/guid_string.h"
#include "api/request_worker_thread.h"
#include "api/shared_object_registry.h"
#include "api/tev_lib_data.h"
#include "api/tev_lib_impl.h"
#include "core/endpoint_config.h"
#include "core/xml_parser.h"
#include "logging/legacy_logger.h"
#include "net/tev_lib_helper.h"
#include "platform/com.h"
#include "platform/errors.h"
#include "platform/header_value.h"

namespace {

constexpr const char* kComponent = "TEVLib";

Logger& log() { return Logger::getInstance(); }

// Null and "" count as the same thing; null is tested first, so the pointer is read only when it
// points at something.
bool isEmpty(const char* text) { return text == nullptr || *text == '\0'; }

// The lines one way of opening a session logs at its common steps.
struct OpenLines {
    // These texts reach the logger as the argument of a "%s" format, not as the format itself, so
    // a percent sign in one would be printed as it stands.
    const char* opening;
    const char* allocationFailed;
    const char* initFailed;
    const char* proxyReadFailed;
};

constexpr OpenLines kCreateRefLines{
    "Creating TEVLib instance ...", "Failed in creating TEVLib instance ...", "Failed in TEVLib init  ...",
    "Failed get proxy credentials from local store while creating TEVLib instance ..."};
constexpr OpenLines kCreateRefExLines{
    "Creating TEVLib Ex instance ...", "Failed in creating TEVLib Ex instance ...", "Failed in TEVLib init  ...",
    "Failed get proxy credentials from local store while creating TEVLib Ex instance ..."};
constexpr OpenLines kProductVersionLines{
    "Creating TEVLib instance with product Version ...", "Failed in TEV_createRefForProductVersion instance ...",
    "Failed in TEVLib init  ...",
    "Failed get proxy credentials from local store while creating TEVLib Ex instance ..."};
constexpr OpenLines kXmlParamsLines{
    "Creating TEVLib instance WithXMLParams ...", "Failed in TEVLibData allocation in TEV_createRefExWithXMLParams",
    "Failed in TEVLib init in TEV_createRefExWithXMLParams",
    "Failed to get proxy credentials from local store in TEV_createRefExWithXMLParams"};

// Only std::bad_alloc becomes nullptr; any other exception from the constructor passes through to
// the caller. Callers must test the result before they register the session.
std::shared_ptr<TEVLibData> constructSession(const OpenLines& lines) {
    try {
        return std::make_shared<TEVLibData>();
    } catch (const std::bad_alloc&) {
        log().logError(kComponent, "%s", lines.allocationFailed);
        return nullptr;
    }
}

// A handle is never issued twice in a process, so a released handle that a
// caller still holds can never name a later session (an address could: the
// allocator hands it out again). It is never 0, which means "no session", and
// it uses the upper half, so a caller that cuts it to 32 bits finds nothing.
TEVRef issueHandle() {
    // The first handle is 2^32 + 1 = 4294967297 with the key "0x100000001"; cut to 32 bits it is
    // 1, and no handle has the key "0x1". Relaxed order is enough because the counter only has to
    // give distinct numbers: other threads get at the session through the registry's mutex.
    static std::atomic<std::uint64_t> next{(std::uint64_t{1} << 32) + 1};
    return static_cast<TEVRef>(next.fetch_add(1, std::memory_order_relaxed));
}

// Initialises the session and makes it visible in the registry under a new
// handle, which it answers (0 on failure); every step that can fail comes
// before the registration.
TEVRef registerSession(const std::shared_ptr<TEVLibData>& session, const OpenLines& lines, void* clientContext) {
    std::wstring guid;
    // When init() fails, no GUID is requested. On either failure no handle has been drawn and
    // nothing is registered, so the session goes away once the caller drops its pointer.
    if (!session->init() || !newGuidString(guid)) {
        log().logError(kComponent, "%s", lines.initFailed);
        return 0;
    }
    const TEVRef handle = issueHandle();
    std::wstring key;
    // releaseRef derives its key with this same function; a different spelling of the key on
    // either side would make the handle impossible to find.
    refToSharedObjectKey(handle, key);
    // From here the registry holds a reference of its own, which keeps the session alive after the
    // opening function returns, until the entry is taken out. Since handles are unique, this adds
    // an entry and replaces no other session.
    SharedObjectRegistry::getInstance().addOrReplace(key, session);
    session->setSessionGuid(std::move(guid));
    session->setClientContext(clientContext);
    return handle;
}

std::string defaultEndpoint() {
    std::string url;
    kesta::vor::internal::GetDefaultIdentityServiceUrl(url);
    return url;
}

// Reads the remembered proxy credentials into the session and hands out its handle.
TEVRef finishSession(const std::shared_ptr<TEVLibData>& session, TEVRef handle, const OpenLines& lines) {
    std::string user, password;
    // Lacking stored credentials is no reason to fail: the proxy texts are left untouched, the
    // fact is logged at info level, and the caller still gets its handle.
    if (session->helper()->getProxyCredentialsFromLocalStore(user, password)) {
        session->setText(SessionText::proxyUsername, std::move(user));
        session->setText(SessionText::proxyPassword, std::move(password));
    } else {
        log().logInfo(kComponent, "%s", lines.proxyReadFailed);
    }
    return handle;
}

void logProductVersionKind(const std::string& leid) {
    // True only when the first "GM" found is also the end of the text: in "V2_GM" it is at 3, and
    // 3 + 2 equals the length 5. The npos test has to come first, because npos + 2 wraps round to
    // 1 and would match a text of one character.
    auto gm = leid.find("GM");
    bool isGm = gm != std::string::npos && gm + 2 == leid.size();
    log().logInfo(kComponent, isGm ? "This product version is for GM" : "This product version is for non-GM");
}

// The common path of createRef and createRefEx, which differ in their log lines and in the
// endpoint. An empty endpoint stands for "use the default one". The result is 0 when no session
// was opened.
TEVRef openPlainSession(void* clientContext, const OpenLines& lines, std::string endpoint) {
    Logger::getInstance().initialize();
    log().logInfo(kComponent, "%s", lines.opening);
    auto session = constructSession(lines);
    // A failed allocation and a failed registration both end up as handle 0, so the single test
    // below covers both.
    const TEVRef handle = session ? registerSession(session, lines, clientContext) : 0;
    if (!handle) return 0;
    session->setText(SessionText::endpoint, endpoint.empty() ? defaultEndpoint() : std::move(endpoint));
    return finishSession(session, handle, lines);
}

// One value of the input document, with the lines for a missing and an empty value.
struct XmlValue {
    const wchar_t* query;
    // Chooses the level for a missing value: info when true, trace when false. An empty value is
    // logged at trace level either way.
    bool missingAtInfo;
    const char* missingLine;
    const char* emptyLine;
};

// createRefExWithXMLParams picks these entries by position (0 endPoint, 1 LEID, 2 userAgent, 3
// locale), so a reordering here must be matched there.
constexpr XmlValue kXmlValues[] = {
    {L"//kfaArgs/endPoint", false, "Failed to retreive endPoint from the input xml in TEV_createRefExWithXMLParams",
     "Invalid value for endPoint in TEV_createRefExWithXMLParams"},
    {L"//kfaArgs/LEID", false, "Failed to retreive LEID from the input xml in TEV_createRefExWithXMLParams",
     "Invalid value for LEID in TEV_createRefExWithXMLParams"},
    {L"//kfaArgs/userAgent", false,
     "Failed to retreive userAgent from the input xml in TEV_createRefExWithXMLParams",
     "Invalid value for userAgent in TEV_createRefExWithXMLParams"},
    {L"//kfaArgs/locale", true, "Failed to retreive locale from the input xml in TEV_createRefExWithXMLParams",
     "Invalid value for locale while invoking TEV_createRefExWithXMLParams"},
};

// A missing element and an empty one both give an empty string and differ only in the log, so the
// caller can treat "empty" as "not given".
std::string readXmlValue(const XMLParser& parser, const XmlValue& v) {
    std::string value;
    if (!parser.stringValueForXQuery(v.query, value)) {
        if (v.missingAtInfo) log().logInfo(kComponent, "%s", v.missingLine);
        else log().logTrace(kComponent, "%s", v.missingLine);
        return std::string();
    }
    if (value.empty()) log().logTrace(kComponent, "%s", v.emptyLine);
    return value;
}

// S_FALSE means COM was already initialised on this thread, and RPC_E_CHANGED_MODE that it was
// initialised with another threading model. COM is usable in both cases, so neither counts as a
// failure.
bool comInitialized(platform::HResult hr) {
    return hr == platform::kS_OK || hr == platform::kS_FALSE || hr == platform::kRPC_E_CHANGED_MODE;
}

}  // namespace

TEVRef TEVLibImpl::createRef(void* clientContext, unsigned char /*unused*/) {
    return openPlainSession(clientContext, kCreateRefLines, std::string());
}

TEVRef TEVLibImpl::createRefEx(void* clientContext, const char* inHost) {
    // The scheme is put in front here, so inHost has to be a bare host name. A null or empty host
    // selects the default endpoint.
    return openPlainSession(clientContext, kCreateRefExLines,
                            isEmpty(inHost) ? std::string() : std::string("https://") + inHost);
}

// inLEID must not be empty, but its value only affects what is logged: the endpoint is the default
// one whatever it holds.
TEVRef TEVLibImpl::createRefForProductVersion(void* clientContext, const char* inLEID) {
    const OpenLines& lines = kProductVersionLines;
    Logger::getInstance().initialize();
    log().logInfo(kComponent, "%s", lines.opening);
    // Tested before anything is built, so a rejected call creates no session and uses up no
    // handle.
    if (isEmpty(inLEID)) {
        log().logWarn(kComponent, "invalid LEID in the TEV_createRefForProductVersion call");
        return 0;
    }
    auto session = constructSession(lines);
    const TEVRef handle = session ? registerSession(session, lines, clientContext) : 0;
    if (!handle) return 0;

    std::string leid(inLEID);
    logProductVersionKind(leid);
    log().logInfo(kComponent, "received empty url from quorlib taking fallback urls");
    std::string endpoint = defaultEndpoint();
    session->setText(SessionText::endpoint, endpoint);
    log().logInfo(kComponent, "Fallback URL taken for TEVLib:%s", endpoint.c_str());
    log().logInfo(kComponent, "Created TEVLib instance with LEID:%s and endpoint:%s", leid.c_str(), endpoint.c_str());
    return finishSession(session, handle, lines);
}

TEVRef TEVLibImpl::createRefExWithXMLParams(void* clientContext, const char* inXMLData) {
    const OpenLines& lines = kXmlParamsLines;
    Logger::getInstance().initialize();
    log().logInfo(kComponent, "%s", lines.opening);
    auto session = constructSession(lines);
    if (!session) return 0;

    const bool haveDocument = !isEmpty(inXMLData);
    if (!haveDocument) log().logWarn(kComponent, "NULL argument inXMLData in TEV_createRefExWithXMLParams");

    if (!comInitialized(platform::comInitialize())) {
        log().logWarn(kComponent, "Failed in initializing COM in TEV_createRefExWithXMLParams, error : %d",
                      static_cast<int>(platform::lastError()));
        return 0;
    }

    std::string endPoint, leid, userAgent, locale;
    if (haveDocument) {
        XMLParser parser;
        if (!parser.initWithXMLString(std::string(inXMLData))) {
            log().logWarn(kComponent, "Failed to init input XML in TEV_createRefExWithXMLParams");
            return 0;
        }
        endPoint = readXmlValue(parser, kXmlValues[0]);
        leid = readXmlValue(parser, kXmlValues[1]);
        userAgent = readXmlValue(parser, kXmlValues[2]);
        locale = readXmlValue(parser, kXmlValues[3]);
        // Every request of the session sends it as its User-Agent: a line end
        // in it would add headers to each, so the document is refused whole.
        if (!platform::isHeaderText(userAgent)) {
            log().logWarn(kComponent, "Invalid value for userAgent in TEV_createRefExWithXMLParams");
            return 0;
        }
    }

    const TEVRef handle = registerSession(session, lines, clientContext);
    if (!handle) return 0;

    std::string endpoint;
    if (!endPoint.empty()) endpoint = "https://" + endPoint;
    else if (!leid.empty()) logProductVersionKind(leid);
    if (endpoint.empty()) {
        endpoint = defaultEndpoint();
        log().logInfo(kComponent, "Fallback URL taken for TEVLib as that of prod :%s", endpoint.c_str());
    }
    session->setText(SessionText::endpoint, endpoint);
    if (!userAgent.empty()) session->setText(SessionText::userAgent, std::move(userAgent));
    if (!locale.empty()) session->setText(SessionText::locale, std::move(locale));
    log().logInfo(kComponent, "Created TEVLib instance with endpoint:%s in TEV_createRefExWithXMLParams",
                  endpoint.c_str());
    return finishSession(session, handle, lines);
}

int TEVLibImpl::releaseRef(TEVRef* ref) {
    log().logInfo(kComponent, "Releasing TEVLib instance");
    if (ref == nullptr || *ref == 0) {
        log().logWarn(kComponent, "TEVRef is invalid during 'TEV_ReleaseRef'");
        return TEV_ERROR_FAILURE;
    }
    std::promise<int> released;
    std::future<int> done = released.get_future();

    std::wstring key;
    refToSharedObjectKey(*ref, key);
    // From inside one of the session's own requests (its callback) the wait
    // below would be for this very thread: refused at once, and the session
    // stays open for a release from another thread.
    if (auto running = SharedObjectRegistry::getInstance().find(key); running && runsRequestOf(*running)) {
        log().logWarn(kComponent, "TEV_releaseRef called from a request of its own session");
        return TEV_ERROR_ANOTHER_REQUEST_IN_PROCESS;
    }
    // Taking the entry out in one step decides a race between two releases of
    // one handle: the caller that took it waits, the other finds nothing.
    auto session = SharedObjectRegistry::getInstance().take(key);
    if (!session) return TEV_ERROR_INVALID_ARGUMENTS;
    session->setReleasePromise(&released);
    session.reset();  // destroys the session now unless requests still hold it

    done.wait();
    log().logInfo(kComponent, "TEVLib instance released ...");
    return USER_AUTH_SUCCESS;
}
