/*
 * Builds the XML answer to a finished request and passes it to the client's callback. The document
 * grows in order: the root, a response with its status, and on success the user profile, from
 * which the device token is taken out before the text is made. Each way out calls
 * invokeClientCallback exactly once and then returns, so a caller must not report the outcome
 * again. The result is false only when the parser could not supply a root to build on.
 */
#include "api/callback_document.h"

#include "api/client_callback.h"
#include "api/request_data.h"
#include "api/tev_lib_data.h"
#include "core/xml_parser.h"
#include "logging/legacy_logger.h"
#include "net/tev_lib_helper.h"

namespace {

constexpr const char* kComponent = "TEVLib";

Logger& log() { return Logger::getInstance(); }

// The parser's result is not checked; if it writes nothing, the client gets an empty text.
std::string documentText(const XMLParser& parser, const XMLNodePtr& root) {
    std::string text;
    parser.getNodeXMLString(root, text);
    return text;
}

// The status text is a literal, so the conversion that could fail elsewhere cannot fail here.
void markFailure(XMLParser& parser) {
    // Replaces a status written earlier, so it is of use only once responseStatus is in the
    // document.
    parser.setValueForXQuery(L"TEVLibData/response/responseStatus", L"TEV_ERROR_FAILURE");
}

}  // namespace

bool showUVDcallClientCallbackFn(const std::shared_ptr<TEVLibData>& session, std::int32_t status,
                                 const std::string& requestType, const std::string& serverError, std::string text,
                                 TokenResponseData tokens, RequestData& request) {
    // This request type gets its text and status exactly as they came, on failure too, without a
    // document around them.
    if (requestType == "fetchTokenFromDeviceToken") {
        invokeClientCallback(session, request, status, text);
        return true;
    }
    XMLParser parser;
    if (!parser.initWithXMLString(std::string("<TEVLibData/>"))) {
        log().logWarn(kComponent, "Unable to init userData xml in showUVDcallClientCallbackFn");
        // With no document to carry the status, the code becomes TEV_ERROR_FAILURE even if the
        // request itself succeeded, and the text goes out unwrapped.
        invokeClientCallback(session, request, TEV_ERROR_FAILURE, text);
        return false;
    }
    XMLNodePtr root = parser.getRootNode();
    if (!root) {
        log().logDebug(L"XMLParser", L"getRootNode ... XMLParser not Initialized ...");
        log().logWarn(kComponent, "Unable to get root node of userData xml in showUVDcallClientCallbackFn");
        invokeClientCallback(session, request, TEV_ERROR_FAILURE, text);
        return false;
    }
    XMLNodePtr response;
    if (!parser.addChildToNode(L"response", L"", root, response)) {
        log().logWarn(kComponent, "Unable to add morvex node in showUVDcallClientCallbackFn");
        invokeClientCallback(session, request, TEV_ERROR_FAILURE, text);
        return true;
    }
    // The server's own wording wins over the library's name for the status. The numeric status
    // stays as given, and text is left out of this document.
    if (!serverError.empty()) {
        parser.addChildToNode("responseStatus", serverError, response);
        log().logWarn(kComponent, "server error occured in showUVDcallClientCallbackFn");
        invokeClientCallback(session, request, status, documentText(parser, root));
        return true;
    }
    std::string statusName;
    // Without a session the name stays empty, and the document then carries an empty
    // responseStatus.
    if (session) session->getErrorStringForCode(status, statusName);
    parser.addChildToNode("responseStatus", statusName, response);
    if (status != USER_AUTH_SUCCESS) {
        log().logWarn(kComponent, "tevlib error-%d in showUVDcallClientCallbackFn", status);
        // Added only when there is text, so a client should not count on finding responseData in
        // each failed answer.
        if (!text.empty()) parser.addChildToNode("responseData", text, response);
        invokeClientCallback(session, request, status, documentText(parser, root));
        return true;
    }
    XMLNodePtr profileData, userData;
    if (!parser.addChildToNode(L"profileData", L"", root, profileData)) {
        // The response already names success at this point, so it is overwritten before the
        // document becomes text; otherwise document and status code would contradict each other.
        markFailure(parser);
        log().logWarn(kComponent, "error in adding profile data node showUVDcallClientCallbackFn");
        invokeClientCallback(session, request, TEV_ERROR_FAILURE, documentText(parser, root));
        return true;
    }
    if (!parser.addChildToNode(L"UserData", L"", profileData, userData)) {
        markFailure(parser);
        log().logWarn(kComponent, "error in adding userData node showUVDcallClientCallbackFn");
        invokeClientCallback(session, request, TEV_ERROR_FAILURE, documentText(parser, root));
        return true;
    }
    // A profile that cannot be filled in does not turn the request into a failure: the client gets
    // success with the text as it came, not the half-built document.
    if (!TEVLibHelper().createUpdateUserProfile(parser, userData, tokens, false)) {
        invokeClientCallback(session, request, USER_AUTH_SUCCESS, text);
        return true;
    }
    // The callback never carries the device token.
    if (XMLNodePtr token = parser.getNodeForXQuery(L"TEVLibData/profileData/UserData/DeviceToken")) {
        if (!parser.deleteNode(token)) {
            markFailure(parser);
            log().logWarn(kComponent,
                          "Unable to delete device token node of userData xml in showUVDcallClientCallbackFn");
            invokeClientCallback(session, request, TEV_ERROR_FAILURE, documentText(parser, root));
            return true;
        }
    }
    // The text is made only now, because one made before the deletion would still hold the token.
    invokeClientCallback(session, request, USER_AUTH_SUCCESS, documentText(parser, root));
    return true;
}
