// The values of the "kfaArgs" input documents that fetchAccessToken2,
// fetchIDPResponseForKey and QPLLogin take. Each reader reads its values in a
// fixed order, logs a missing or empty value as its row says and stops at the
// first one the operation cannot do without. A value that is missing and not
// fatal counts as empty, unless its row gives a default. A value that goes
// into a header (the client id of the token and key requests, the scope of a
// key request) is fatal when it holds a control character other than a tab.
#pragma once

#include <string>

class XMLParser;

// Scope of a token or key request whose document names none.
inline constexpr const char* kDefaultScope = "openid,KestaId";

struct AccessTokenArgs {
    std::string clientId, clientSecret, userGuid, saoGuid, scope, locale;
};

struct KeyRequestArgs {
    std::string clientId, clientSecret, locale, key, deviceId, deviceToken, scope, state;
};

struct LoginArgs {
    std::string userName, userPassword, clientId, clientSecret, deviceId, deviceName, scope, state, redirectUri,
        locale;
};

// False at the first fatal value; the operation then answers TEV_ERROR_INVALID_ARGUMENTS.
bool readAccessTokenArgs(const XMLParser& document, AccessTokenArgs& args);
// deviceId and deviceToken are read only when the document gives no key.
bool readKeyRequestArgs(const XMLParser& document, KeyRequestArgs& args);
bool readLoginArgs(const XMLParser& document, LoginArgs& args);
