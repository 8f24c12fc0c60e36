// The session takes the tokens of the grant its request ended with.
#include <memory>
#include <string>
#include <utility>

#include "api/request_data.h"
#include "api/tev_lib_data.h"
#include "logging/legacy_logger.h"
#include "net/tev_lib_helper.h"

// Copies from the request into the session, picking the set of texts by request type; a type not
// listed here changes no text and still returns true.
bool TEVLibHelper::updateTEVRef(std::shared_ptr<TEVLibData> session, RequestData& request) {
    if (!session) {
        Logger::getInstance().logWarn("TEVLibHelper", "TEVRef is empty while updating TEVRef!");
        return false;
    }
    const std::string& type = request.requestType;
    if (type == "fetchTokenFromRefreshToken" || type == "fetchTokenFromDeviceToken") {
        // The request's values are handed over as they are, empty ones included, so the request
        // must hold the grant's results before this call.
        session->setTexts<5>({{{SessionText::deviceToken, request.deviceToken},
                               {SessionText::userAccountGuid, request.userAccountGuid},
                               {SessionText::refreshToken, request.refreshToken},
                               {SessionText::scope, request.scope},
                               {SessionText::clientID, request.clientID}}});
    } else if (type == "fetchDeviceTokenFromKey") {
        // This branch passes no scope on, so the session is not given the request's scope.
        session->setTexts<4>({{{SessionText::deviceToken, request.deviceToken},
                               {SessionText::userAccountGuid, request.userAccountGuid},
                               {SessionText::refreshToken, request.refreshToken},
                               {SessionText::clientID, request.clientID}}});
    } else if (type == "revokeDeviceToken") {
        // Empty texts are passed for the same five fields the first branch sets, scope included.
        session->setTexts<5>({{{SessionText::deviceToken, ""},
                               {SessionText::userAccountGuid, ""},
                               {SessionText::refreshToken, ""},
                               {SessionText::scope, ""},
                               {SessionText::clientID, ""}}});
    }
    session.reset();  // the request's copy goes before the worker ends
    return true;
}
