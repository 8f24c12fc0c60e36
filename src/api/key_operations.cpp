// The key request: a device token for an authorization key, or an access token
// for a device token the caller names, both in a "kfaArgs" document.
#include <memory>
#include <string>

#include "api/kfa_args.h"
#include "api/operation_support.h"
#include "api/request_data.h"
#include "api/tev_lib_data.h"
#include "api/tev_lib_impl.h"
#include "core/xml_parser.h"
#include "logging/legacy_logger.h"
#include "platform/errors.h"

using namespace asyncop;

namespace {
constexpr const char* kOperation = "TEV_fetchIDPResponseForKey";
}  // namespace

// The checks run in a fixed order, and the first that fails decides the answer: session, inData,
// inCallbackFn, COM, then the document. An unknown reference with a null inData is thus reported
// as a missing session.
int TEVLibImpl::fetchIDPResponseForKey(TEVRef ref, const char* inData, ClientCallbackFn inCallbackFn) {
    log().logInfo(kComponent, "Performing fetch IDP response for key...");
    auto session = findSession(ref);
    if (!session) return noSession(kOperation);
    if (absent(inData)) return invalidArgument("inData", kOperation);
    if (!inCallbackFn) return invalidArgument("inCallbackFn", kOperation);
    if (!initializeCom()) {
        log().logWarn(kComponent, "Failed in initializing COM while invoking TEV_fetchIDPResponseForKey, error : %d",
                      static_cast<int>(platform::lastError()));
        return TEV_ERROR_FAILURE;
    }
    XMLParser document;
    if (!document.initWithXMLString(std::string(inData))) {
        log().logWarn(kComponent, "Failed to init input XML while invoking TEV_fetchIDPResponseForKey");
        return TEV_ERROR_INVALID_ARGUMENTS;
    }
    KeyRequestArgs args;
    if (!readKeyRequestArgs(document, args)) return TEV_ERROR_INVALID_ARGUMENTS;

    auto record = std::make_unique<RequestData>(ref, args.clientId.c_str(), args.clientSecret.c_str(),
                                                args.key.c_str(), args.deviceToken.c_str(), args.deviceId.c_str(),
                                                args.scope.c_str(), "", nullptr, inCallbackFn);
    // The constructor call above has no place for state and locale, so they are moved in
    // afterwards; args no longer holds them from here on.
    record->state = std::move(args.state);
    record->locale = std::move(args.locale);
    takeSessionValues(*session, *record);
    log().logInfo(kComponent, "Using environment:%s", record->endpoint.c_str());
    // An empty key means readKeyRequestArgs has insisted on a device ID and device token, so the
    // request can run from those. With a key of "abc" both are empty and the type is
    // "fetchDeviceTokenFromKey". The type has to be set before the move below gives the record
    // away.
    record->requestType = record->authKey.empty() ? "fetchAccessTokenFromDeviceToken" : "fetchDeviceTokenFromKey";
    return createThread(session, std::move(record));
}
