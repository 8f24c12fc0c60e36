// Synchronous operations on a session's own data: its proxy pair, the default
// user setting (kept by no store), the machine's device identifier, and the
// return of buffers handed out.
#include <string>

#include "api/operation_support.h"
#include "api/returned_buffer.h"
#include "api/tev_lib_data.h"
#include "api/tev_lib_impl.h"
#include "core/legacy_base64.h"
#include "core/legacy_utilities.h"
#include "logging/legacy_logger.h"
#include "net/tev_lib_helper.h"

using namespace asyncop;

namespace {

// Passes the bytes with their length, which the encoder takes as a 32-bit count.
bool encodeBase64(const std::string& text, std::string& out) {
    return utilEncodeDataInBase64(reinterpret_cast<const unsigned char*>(text.data()),
                                  static_cast<std::uint32_t>(text.size()), out);
}

}  // namespace

// The handle must not be 0 but is not looked up, so a buffer can still be given back after its
// session has gone.
int TEVLibImpl::releaseData(TEVRef ref, std::int32_t kind, char** inTEVLibData) {
    log().logInfo(kComponent, "Performing releaseData...");
    if (ref == 0) return invalidArgument("TEV_Ref", "TEV_releaseData");
    if (!inTEVLibData) return invalidArgument("inTEVLibData", "TEV_releaseData");
    // Kinds 0 to 3 free the block. Kind 4, or a pointer that is already null, changes nothing and
    // still answers success.
    if (isReleasableDataKind(kind) && *inTEVLibData) freeReturnedBuffer(inTEVLibData);
    log().logDebug(L"TEVLib", L"Cleared data in TEV_releaseData");
    return USER_AUTH_SUCCESS;
}

int TEVLibImpl::setProxyCredentialsInTEVLibSession(TEVRef ref, const char* inProxyUsername,
                                                   const char* inProxyPassword, bool remember) {
    log().logInfo(kComponent, "Performing setProxyCredentialsInTEVLibSession...");
    if (ref == 0) {
        log().logInfo(kComponent, "Invalid argument inRef to setProxyCredentialsInTEVLibSession...");
        return TEV_ERROR_INVALID_ARGUMENTS;
    }
    auto session = findSession(ref);
    if (!session) return noSession("setProxyCredentialsInTEVLibSession");
    // Both go into a proxy's authorization header, which carries no control character.
    if (absent(inProxyUsername) || unfitForHeader(inProxyUsername)) {
        log().logInfo(kComponent, "Invalid argument inProxyUsername to setProxyCredentialsInTEVLibSession...");
        return TEV_ERROR_INVALID_ARGUMENTS;
    }
    if (!inProxyPassword || unfitForHeader(inProxyPassword)) {
        log().logInfo(kComponent, "Invalid argument inProxyPassword to setProxyCredentialsInTEVLibSession...");
        return TEV_ERROR_INVALID_ARGUMENTS;
    }
    session->setTexts<2>({{{SessionText::proxyUsername, inProxyUsername},
                           {SessionText::proxyPassword, inProxyPassword}}});
    session->setRememberProxyCredentials(remember);
    log().logInfo(kComponent, "Saved proxyCredentials in TEVLib session in TEV_setProxyCredentialsInTEVLibSession...");
    return USER_AUTH_SUCCESS;
}

// Answers with a small XML document whose two values are in Base64, so the client must decode them
// after parsing.
int TEVLibImpl::getProxyCredentialsInTEVLibSession(TEVRef ref, char** outProxyData) {
    log().logInfo(kComponent, "Performing getProxyCredentialsInTEVLibSession...");
    if (ref == 0) {
        log().logInfo(kComponent, "Invalid argument inRef to getProxyCredentialsInTEVLibSession...");
        return TEV_ERROR_INVALID_ARGUMENTS;
    }
    auto session = findSession(ref);
    if (!session) return noSession("getProxyCredentialsFromTEVLibSession");
    if (!outProxyData) {
        log().logInfo(kComponent, "Invalid argument outProxyData to getProxyCredentialsInTEVLibSession...");
        return TEV_ERROR_INVALID_ARGUMENTS;
    }
    // The results come in the order of the fields asked for, so the names on the left must follow
    // the list on the right.
    const auto [user, password] = session->texts<2>({SessionText::proxyUsername, SessionText::proxyPassword});
    std::string encodedUser, encodedPassword;
    // Both values are encoded before anything is allocated, so a failure here leaves the client's
    // pointer untouched.
    if (!encodeBase64(user, encodedUser)) {
        log().logWarn(kComponent, "Failed to encode username in base 64 in getProxyCredentialsInTEVLibSession");
        return TEV_ERROR_FAILURE;
    }
    if (!encodeBase64(password, encodedPassword)) {
        log().logWarn(kComponent, "Failed to encode password in base 64 in getProxyCredentialsInTEVLibSession");
        return TEV_ERROR_FAILURE;
    }
    // The standard Base64 alphabet has no angle bracket or ampersand, so the values need no XML
    // escaping: a password "a<b" becomes "YTxi".
    const std::string document = "<ProxyCredentials><proxyUsername>" + encodedUser +
                                 "</proxyUsername><proxyPassword>" + encodedPassword +
                                 "</proxyPassword></ProxyCredentials>";
    // The block now belongs to the client until it comes back through TEV_releaseData. The two
    // texts are the log lines for a failed allocation and a failed copy.
    const int status = handOutText(document, outProxyData,
                                  "Failed in allocating memory to outBuffer in getProxyCredentialsInTEVLibSession",
                                  "Failed in copying user content xml in getProxyCredentialsInTEVLibSession");
    if (status == USER_AUTH_SUCCESS)
        log().logInfo(kComponent,
                      "Retreived data successfully from TEVLib's session in TEV_getProxyCredentialsFromTEVLibSession...");
    return status;
}

// Checks its arguments and then answers TEV_ERROR_USER_DATA_NOT_PRESENT, so no call succeeds and
// nothing is stored. The session is looked up only to refuse an unknown handle.
int TEVLibImpl::setUserAsDefaultForClientId(TEVRef ref, const char* inUserAccountGuid, const char* inClientId) {
    constexpr const char* kOperation = "TEV_setUserAsDefaultForClientId";
    log().logInfo(kComponent, "Performing set user as default for clientID workflow...");
    if (ref == 0) return invalidArgument("TEV_Ref", kOperation);
    if (!findSession(ref)) return noSession(kOperation);
    if (absent(inUserAccountGuid)) return invalidArgument("inUserAccountGuid", kOperation);
    if (absent(inClientId)) return invalidArgument("inClientId", kOperation);
    // The store keeps one profile per machine user and no default per client.
    log().logInfo(kComponent,
                  "user records for the particular user are not present in rlq db in TEV_setUserAsDefaultForClientId");
    return TEV_ERROR_USER_DATA_NOT_PRESENT;
}

// Gets the identifier from a helper made for this call, not from the session's own; the session
// only has to exist.
int TEVLibImpl::getDeviceID(TEVRef ref, char** outDeviceID) {
    log().logInfo(kComponent, "Performing getDeviceID...");
    if (ref == 0) {
        log().logInfo(kComponent, "Invalid argument inRef to getDeviceID...");
        return TEV_ERROR_INVALID_ARGUMENTS;
    }
    auto session = findSession(ref);
    if (!session) return noSession("TEV_getDeviceID");
    if (!outDeviceID) {
        log().logInfo(kComponent, "Invalid argument outDeviceID to getDeviceID...");
        return TEV_ERROR_INVALID_ARGUMENTS;
    }
    std::string deviceId;
    const std::int32_t status = TEVLibHelper().utilGetVoruLibLocation(deviceId);
    // The helper's status goes to the client unchanged, so the answer may be other than
    // TEV_ERROR_FAILURE.
    if (status != USER_AUTH_SUCCESS) {
        log().logWarn(kComponent, "Failed to get deviceId from local store...");
        return status;
    }
    // Allocates and copies here instead of through handOutText, because a failed copy must also
    // take the block back.
    if (!allocateReturnedBuffer(deviceId.size(), outDeviceID)) {
        log().logFatal(kComponent, "Failed in allocating memory to outBuffer in getDeviceID");
        return TEV_ERROR_FAILURE;
    }
    // An identifier of 36 characters gets a block of 37 bytes, and the call passes 37 as capacity
    // and 36 as length.
    if (!utilStrCpy(*outDeviceID, static_cast<std::int32_t>(deviceId.size() + 1), deviceId.c_str(),
                    static_cast<std::int32_t>(deviceId.size()))) {
        log().logWarn(kComponent, "Failed in copying content in getDeviceID");
        // Frees the block and sets the client's pointer to null, so after this failure there is
        // nothing to release.
        freeReturnedBuffer(outDeviceID);
        return TEV_ERROR_FAILURE;
    }
    log().logInfo(kComponent, "Retreived data successfully in TEV_getDeviceID...");
    return USER_AUTH_SUCCESS;
}
