// The password login and the continue token for another client.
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
// The operation name as the log lines show it; the record's requestType is a separate text,
// without the TEV_ prefix.
constexpr const char* kQplLogin = "TEV_QPLLogin";
constexpr const char* kContinueToken = "TEV_fetchContinueToken";

// Only logs: a session without a helper does not stop the request, and the status the client gets
// is unaffected.
void reportMissingHelper(const TEVLibData& session) {
    if (!session.helper()) log().logWarn(kComponent, "TEV_fetchContinueToken TEVLib Helper instance is NULL");
}
}  // namespace

// Parses and checks the login on the calling thread, then leaves the sign-in to a worker. An early
// return starts no worker, so the callback does not run and the status is the client's only
// answer.
int TEVLibImpl::QPLLogin(TEVRef ref, const char* inData, ClientCallbackFn inCallbackFn) {
    log().logInfo(kComponent, "Performing QPL SignIn workflow...");
    if (ref == 0) return invalidArgument("TEV_Ref", kQplLogin);
    auto session = findSession(ref);
    if (!session) return noSession(kQplLogin);
    if (absent(inData)) return invalidArgument("inData", kQplLogin);
    if (!inCallbackFn) return invalidArgument("inCallbackFn", kQplLogin);
    if (!initializeCom()) {
        log().logWarn(kComponent, "Failed in initializing COM while invoking TEV_QPLLogin, error : %d",
                      static_cast<int>(platform::lastError()));
        return TEV_ERROR_FAILURE;
    }
    XMLParser document;
    // Text that does not parse gives TEV_ERROR_FAILURE, while a parsed document that readLoginArgs
    // refuses gives TEV_ERROR_INVALID_ARGUMENTS.
    if (!document.initWithXMLString(std::string(inData))) {
        log().logWarn(kComponent, "Failed to initialize inputXML inData while invoking TEV_QPLLogin");
        return TEV_ERROR_FAILURE;
    }
    LoginArgs args;
    if (!readLoginArgs(document, args)) return TEV_ERROR_INVALID_ARGUMENTS;

    // The record holds its own strings because the worker may still run after this call has
    // returned and the client has reused inData.
    auto record = std::make_unique<RequestData>();
    record->tevRef = ref;
    record->userName = std::move(args.userName);
    record->userPassword = std::move(args.userPassword);
    record->clientID = std::move(args.clientId);
    record->clientSecret = std::move(args.clientSecret);
    record->deviceId = std::move(args.deviceId);
    record->deviceName = std::move(args.deviceName);
    record->scope = std::move(args.scope);
    record->redirectUri = std::move(args.redirectUri);
    record->state = std::move(args.state);
    record->locale = std::move(args.locale);
    record->callbackFn = inCallbackFn;
    // Must follow the locale line above, since it fills the locale only when the record has none.
    // With "de_DE" in the document and "en_US" in the session, "de_DE" stays; run earlier, an
    // empty document locale would overwrite the session's.
    takeSessionValues(*session, *record);
    // Must equal a key of the worker's handler table; an unknown type reaches the client as
    // TEV_ERROR_FAILURE through the callback.
    record->requestType = "QPLLogin";
    // Success here means only that the worker was started. The outcome of the login arrives
    // through the callback.
    return createThread(session, std::move(record));
}

int TEVLibImpl::fetchContinueToken(TEVRef ref, const char* inBearerToken, const char* inTargetClientId,
                                   const char* inRedirectUri, const char* inScope, const char* inResponseType,
                                   const char* inLocale, ClientCallbackFn inCallbackFn) {
    log().logInfo(kComponent, "Performing asynchronous fetch ContinueToken...");
    if (ref == 0) return invalidArgument("TEV_Ref", kContinueToken);
    auto session = findSession(ref);
    if (!session) return noSession(kContinueToken);
    reportMissingHelper(*session);
    if (absent(inBearerToken)) return invalidArgument("inBearerToken", kContinueToken);
    if (absent(inTargetClientId) || unfitForHeader(inTargetClientId))
        return invalidArgument("inTargetClientId", kContinueToken);
    if (!inCallbackFn) return invalidArgument("inCallbackFn", kContinueToken);

    auto record = std::make_unique<RequestData>();
    record->tevRef = ref;
    record->bearerToken = inBearerToken;
    record->clientID = inTargetClientId;
    record->callbackFn = inCallbackFn;
    record->endpoint = session->text(SessionText::endpoint);
    log().logInfo(kComponent, "Using environment:%s", record->endpoint.c_str());

    if (!absent(inRedirectUri)) {
        log().logInfo(kComponent, "Using redirect uri provided in TEV_fetchContinueToken...");
        record->redirectUri = inRedirectUri;
    }
    if (!absent(inScope)) {
        log().logInfo(kComponent, "Using scope provided in TEV_fetchContinueToken...");
        record->scope = inScope;
    }
    if (!absent(inResponseType)) {
        log().logInfo(kComponent, "Using responseType provided in TEV_fetchContinueToken...");
        record->responseType = inResponseType;
    }
    if (!absent(inLocale)) {
        log().logInfo(kComponent, "Using locale provided in TEV_fetchContinueToken...");
        record->locale = inLocale;
    } else if (std::string locale = session->text(SessionText::locale); !locale.empty()) {
        log().logInfo(kComponent, "Using locale provided in TEV_CreateRefExWithXMLParams...");
        record->locale = std::move(locale);
    }
    if (std::string agent = session->text(SessionText::userAgent); !agent.empty()) {
        log().logInfo(kComponent, "Using userAgent provided in TEV_CreateRefExWithXMLParams...");
        record->userAgent = std::move(agent);
    }
    record->requestType = "fetchContinueToken";
    reportMissingHelper(*session);
    return createThread(session, std::move(record));
}
