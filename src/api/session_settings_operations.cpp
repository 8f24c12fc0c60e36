// Session settings that later requests read, and the release flag, which no
// server is configured for.
#include "api/operation_support.h"
#include "api/tev_lib_data.h"
#include "api/tev_lib_impl.h"
#include "logging/legacy_logger.h"
#include "platform/errors.h"

using namespace asyncop;

namespace {
// The public names of the two operations, handed to the shared error helpers so that a log line
// tells which call was rejected.
constexpr const char* kRetryAfter = "TEV_setRetryAfterResponseHandlingData";
constexpr const char* kReleaseFlag = "TEV_fetchReleaseFlag";
}  // namespace

// Checks the handle and both limits before it looks for the session, so a rejected call changes
// nothing. Zero is accepted for either limit; only negative values are refused.
int TEVLibImpl::setRetryAfterResponseHandlingData(TEVRef ref, std::int32_t maxRetryDurationInMillisecs,
                                                  std::int32_t maxRetryCount) {
    log().logInfo(kComponent, "Performing TEV_setRetryAfterResponseHandlingData..");
    if (ref == 0) return invalidArgument("inRef", kRetryAfter);
    if (maxRetryDurationInMillisecs < 0) {
        log().logWarn(kComponent, "Negative argument maxRetryDurationInMillisecs while invoking %s", kRetryAfter);
        return TEV_ERROR_INVALID_ARGUMENTS;
    }
    if (maxRetryCount < 0) {
        log().logWarn(kComponent, "Negative argument maxRetryCount while invoking %s", kRetryAfter);
        return TEV_ERROR_INVALID_ARGUMENTS;
    }
    // The lookup gives this function its own hold on the session, so a release on another thread
    // cannot destroy it before the limits are set.
    auto session = findSession(ref);
    if (!session) return noSession(kRetryAfter);
    // Requests copy the limits when their worker starts; running ones keep theirs.
    session->setRetryLimits(maxRetryDurationInMillisecs, maxRetryCount);
    return USER_AUTH_SUCCESS;
}

// Validates its arguments in a fixed order and reports the first one that is wrong. With valid
// arguments it still ends in TEV_ERROR_FAILURE, and inCallbackFn is not called on any path, so a
// caller must go by the return value.
int TEVLibImpl::fetchReleaseFlag(TEVRef ref, const char* inClientID, const char* inAccessToken,
                                 ClientCallbackFn inCallbackFn) {
    log().logInfo(kComponent, "Performing fetch release flag...");
    if (!initializeCom()) {
        log().logWarn(kComponent, "Failed in initializing COM while invoking TEV_fetchReleaseFlag, error : %d",
                      static_cast<int>(platform::lastError()));
        return TEV_ERROR_FAILURE;
    }
    if (ref == 0) return invalidArgument("TEV_Ref", kReleaseFlag);
    // Only the existence of the session matters here, so the pointer found is dropped at once.
    if (!findSession(ref)) return noSession(kReleaseFlag);
    if (absent(inClientID)) return invalidArgument("inClientID", kReleaseFlag);
    if (absent(inAccessToken)) return invalidArgument("inAccessToken", kReleaseFlag);
    if (!inCallbackFn) return invalidArgument("inCallbackFn", kReleaseFlag);
    // The URL dispatch library names no feature-gate server, so nothing is sent.
    log().logError(kComponent, "Received empty url from quorlib for FG Server");
    return TEV_ERROR_FAILURE;
}
