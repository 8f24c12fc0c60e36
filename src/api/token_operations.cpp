// Token requests: the access token for the stored device token (or for the
// session's refresh token), with its arguments given one by one or in a
// "kfaArgs" document.
#include <memory>
#include <new>
#include <string>

#include "api/kfa_args.h"
#include "api/operation_support.h"
#include "api/request_data.h"
#include "api/tev_lib_data.h"
#include "api/tev_lib_impl.h"
#include "api/token_request_choice.h"
#include "core/xml_parser.h"
#include "logging/legacy_logger.h"
#include "platform/errors.h"

using namespace asyncop;

namespace {
// The exported names, not the method names, go into the messages. fetchAccessToken2 ends in
// fetchAccessToken, so its later failures are logged under the first name.
constexpr const char* kFetchAccessToken = "TEV_fetchAccessToken";
constexpr const char* kFetchAccessToken2 = "TEV_fetchAccessToken2";
}  // namespace

int TEVLibImpl::fetchAccessToken(TEVRef ref, const char* inClientID, const char* inClientSecret,
                                 const char* inUserAccountGuid, const char* inServiceAccountGuid, const char* inScope,
                                 const char* inLocale, ClientCallbackFn inCallbackFn) {
    log().logInfo(kComponent, "Performing fetch accessToken...");
    if (!initializeCom()) {
        log().logWarn(kComponent, "Failed in initializing COM while invoking TEV_fetchAccessToken, error : %d",
                      static_cast<int>(platform::lastError()));
        return TEV_ERROR_FAILURE;
    }
    if (ref == 0) return invalidArgument("TEV_Ref", kFetchAccessToken);
    auto session = findSession(ref);
    if (!session) return noSession(kFetchAccessToken);
    if (absent(inClientID) || unfitForHeader(inClientID)) return invalidArgument("inClientID", kFetchAccessToken);
    if (absent(inClientSecret)) return invalidArgument("inClientSecret", kFetchAccessToken);
    if (absent(inUserAccountGuid)) return invalidArgument("inUserAccountGuid", kFetchAccessToken);
    if (absent(inScope)) return invalidArgument("inScope", kFetchAccessToken);
    const bool haveLocale = !absent(inLocale);
    if (!haveLocale) log().logInfo(kComponent, "Invalid argument inLocale while invoking TEV_fetchAccessToken");
    if (!inCallbackFn) return invalidArgument("inCallbackFn", kFetchAccessToken);

    std::unique_ptr<RequestData> record;
    try {
        record = std::make_unique<RequestData>(ref, inClientID, inClientSecret, inUserAccountGuid,
                                               inServiceAccountGuid, inScope, nullptr, nullptr, inCallbackFn);
    } catch (const std::bad_alloc&) {
        log().logWarn(kComponent, "Failed in allocating memory for RequestData in TEV_fetchAccessToken");
        return TEV_ERROR_FAILURE;
    }
    if (haveLocale) record->locale = inLocale;
    takeSessionValues(*session, *record);
    log().logInfo(kComponent, "Using environment:%s", record->endpoint.c_str());

    if (int status = prepareTokenGrant(*session, *record); status != USER_AUTH_SUCCESS) return status;
    return createThread(session, std::move(record));
}

int TEVLibImpl::fetchAccessToken2(TEVRef ref, const char* inData, ClientCallbackFn inCallbackFn) {
    log().logInfo(kComponent, "Performing TEV_fetchAccessToken2 ...");
    if (ref == 0) return invalidArgument("TEV_Ref", kFetchAccessToken2);
    if (absent(inData)) return invalidArgument("inData", kFetchAccessToken2);
    if (!inCallbackFn) return invalidArgument("inCallbackFn", kFetchAccessToken2);
    // Runs after the argument checks here but before them in fetchAccessToken, which initializes
    // COM once more on the same thread.
    if (!initializeCom()) {
        log().logWarn(kComponent, "Failed in initializing COM while invoking TEV_fetchAccessToken2, error : %d",
                      static_cast<int>(platform::lastError()));
        return TEV_ERROR_FAILURE;
    }
    XMLParser document;
    if (!document.initWithXMLString(std::string(inData))) {
        log().logWarn(kComponent, "Failed to init input XML while invoking TEV_fetchAccessToken2");
        return TEV_ERROR_INVALID_ARGUMENTS;
    }
    // Owns the strings whose c_str() pointers are passed below, so it must live until
    // fetchAccessToken returns. Those pointers are never null: an empty value arrives as "".
    AccessTokenArgs args;
    if (!readAccessTokenArgs(document, args)) return TEV_ERROR_INVALID_ARGUMENTS;
    // The session is looked up there.
    return fetchAccessToken(ref, args.clientId.c_str(), args.clientSecret.c_str(), args.userGuid.c_str(),
                            args.saoGuid.c_str(), args.scope.c_str(), args.locale.c_str(), inCallbackFn);
}
