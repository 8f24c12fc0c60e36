#include "api/kfa_args.h"

#include "core/xml_parser.h"
#include "logging/legacy_logger.h"
#include "platform/header_value.h"

namespace {

// The value none stands for an outcome that is accepted without a log line.
enum class Level { none, trace, info, warn };

// What to do about one missing or empty value: the log line and whether reading ends there. The
// text may be null only with Level::none, since write would otherwise pass the null to a "%s".
struct Line {
    Level level;
    const char* text;
    bool fatal;
};

// For values whose absence or emptiness is acceptable here or is left to a later check.
constexpr Line kPassedOn{Level::none, nullptr, false};

template <class Args>
struct Row {
    const wchar_t* query;
    std::string Args::*field;
    Line missing;
    Line empty;
    const char* missingValue = "";
    // For a value that goes into a header: written, and fatal, when it holds a
    // control character a header line cannot carry.
    Line unfit = kPassedOn;
};

// The text goes through "%s" and not as the format itself, so a percent sign in a row's text would
// be printed as it is.
void write(const Line& line) {
    Logger& log = Logger::getInstance();
    switch (line.level) {
        case Level::trace: log.logTrace("TEVLib", "%s", line.text); break;
        case Level::info: log.logInfo("TEVLib", "%s", line.text); break;
        case Level::warn: log.logWarn("TEVLib", "%s", line.text); break;
        case Level::none: break;
    }
}

template <class Args, std::size_t N>
bool readRows(const XMLParser& document, const Row<Args> (&rows)[N], Args& args) {
    for (const Row<Args>& row : rows) {
        std::string& value = args.*row.field;
        value.clear();
        const bool present = document.stringValueForXQuery(row.query, value);
        const Line& line = present ? row.empty : row.missing;
        if (present && !value.empty()) {
            if (row.unfit.fatal && !platform::isHeaderText(value)) {
                write(row.unfit);
                return false;
            }
            continue;
        }
        write(line);
        if (line.fatal) return false;
        if (!present) value = row.missingValue;
    }
    return true;
}

// Only warn can be fatal; info and trace lines always let the reading go on.
constexpr Line warn(const char* text, bool fatal) { return {Level::warn, text, fatal}; }
constexpr Line info(const char* text) { return {Level::info, text, false}; }
constexpr Line trace(const char* text) { return {Level::trace, text, false}; }

using T = AccessTokenArgs;
const Row<T> kAccessTokenRows[] = {
    {L"//kfaArgs/clientId", &T::clientId,
     warn("Failed to retreive clientId from the input xml while invoking TEV_fetchAccessToken2", true),
     warn("Invalid value for clientId while invoking TEV_fetchAccessToken2", true), "",
     warn("Invalid value for clientId while invoking TEV_fetchAccessToken2", true)},
    {L"//kfaArgs/clientSecret", &T::clientSecret,
     warn("Failed to retreive clientSecret from the input xml while invoking TEV_fetchAccessToken2", true),
     warn("Invalid value for clientSecret while invoking TEV_fetchAccessToken2", true)},
    {L"//kfaArgs/userGUID", &T::userGuid,
     warn("Failed to retreive userAccountGuid from the input xml while invoking TEV_fetchAccessToken2", true),
     warn("Invalid value for userAccountGuid while invoking TEV_fetchAccessToken2", true)},
    {L"//kfaArgs/saoGUID", &T::saoGuid,
     trace("Failed to retreive serviceAccountGuid from the input xml while invoking TEV_fetchAccessToken2"),
     trace("Invalid value for serviceAccountGuid while invoking TEV_fetchAccessToken2")},
    // An empty scope goes on to the scope check of fetchAccessToken.
    {L"//kfaArgs/scope", &T::scope,
     warn("Failed to retreive scope from the input xml while invoking TEV_fetchAccessToken2", false), kPassedOn,
     kDefaultScope},
    {L"//kfaArgs/locale", &T::locale,
     info("Failed to retreive locale from the input xml while invoking TEV_fetchAccessToken2"),
     trace("Invalid value for locale while invoking TEV_fetchAccessToken2")},
};

using K = KeyRequestArgs;
const Row<K> kKeyLeadingRows[] = {
    {L"//kfaArgs/clientId", &K::clientId,
     warn("Failed to retreive clientId from the input xml while invoking TEV_fetchIDPResponseForKey", true),
     warn("Invalid value for clientId while invoking TEV_fetchIDPResponseForKey", true), "",
     warn("Invalid value for clientId while invoking TEV_fetchIDPResponseForKey", true)},
    {L"//kfaArgs/clientSecret", &K::clientSecret,
     warn("Failed to retreive clientSecret from the input xml while invoking TEV_fetchIDPResponseForKey", true),
     warn("Invalid value for clientSecret while invoking TEV_fetchIDPResponseForKey", true)},
    {L"//kfaArgs/locale", &K::locale,
     info("Failed to retreive locale from the input xml while invoking TEV_fetchIDPResponseForKey"),
     trace("Invalid value for locale while invoking TEV_fetchIDPResponseForKey")},
    // Without a key the request is made from the device token that follows.
    {L"//kfaArgs/key", &K::key, kPassedOn,
     warn("Invalid value for authKey while invoking TEV_fetchIDPResponseForKey", true)},
};
// Read only without a key, and then both values are required.
const Row<K> kKeyDeviceRows[] = {
    {L"//kfaArgs/deviceId", &K::deviceId,
     warn("Failed to retreive deviceId from the input xml while invoking TEV_fetchIDPResponseForKey", true),
     warn("Invalid value for deviceId while invoking TEV_fetchIDPResponseForKey", true)},
    {L"//kfaArgs/deviceToken", &K::deviceToken,
     warn("Failed to retreive deviceToken from the input xml while invoking TEV_fetchIDPResponseForKey", true),
     warn("Invalid value for deviceToken while invoking TEV_fetchIDPResponseForKey", true)},
};
// No row here is fatal, so once the earlier tables have passed, this one cannot make the reader
// fail.
const Row<K> kKeyTrailingRows[] = {
    {L"//kfaArgs/scope", &K::scope,
     warn("Failed to retreive scope from the input xml while invoking TEV_fetchIDPResponseForKey", false), kPassedOn,
     kDefaultScope},
    {L"//kfaArgs/state", &K::state,
     warn("Failed to retreive state from the input xml while invoking TEV_fetchIDPResponseForKey", false),
     kPassedOn},
};

constexpr Line kKeyScopeUnfit = warn("Invalid value for scope while invoking TEV_fetchIDPResponseForKey", true);

// The login form-encodes its client id, so its values need no header check.
using L = LoginArgs;
// Unlike the other two documents, a login must name its scope: there is no default, and an empty
// one is fatal. A missing or empty deviceName is logged as a warning but the login goes on.
const Row<L> kLoginRows[] = {
    {L"//kfaArgs/userName", &L::userName,
     warn("Failed to retreive userName from the input xml while invoking TEV_QPLLogin", true),
     warn("Invalid value for userName while invoking TEV_QPLLogin", true)},
    {L"//kfaArgs/userPassword", &L::userPassword,
     warn("Failed to retreive password from the input xml while invoking TEV_QPLLogin", true),
     warn("Invalid value for password while invoking TEV_QPLLogin", true)},
    {L"//kfaArgs/clientId", &L::clientId,
     warn("Failed to retreive clientId from the input xml while invoking TEV_QPLLogin", true),
     warn("Invalid value for clientId while invoking TEV_QPLLogin", true)},
    {L"//kfaArgs/clientSecret", &L::clientSecret,
     warn("Failed to retreive clientSecret from the input xml while invoking TEV_QPLLogin", true),
     warn("Invalid value for clientSecret while invoking TEV_QPLLogin", true)},
    {L"//kfaArgs/deviceId", &L::deviceId,
     warn("Failed to retreive deviceId from the input xml while invoking TEV_QPLLogin", true),
     warn("Invalid value for deviceId while invoking TEV_QPLLogin", true)},
    {L"//kfaArgs/deviceName", &L::deviceName,
     warn("Failed to retreive deviceName from the input xml while invoking TEV_QPLLogin", false),
     warn("Empty deviceName while invoking TEV_QPLLogin", false)},
    {L"//kfaArgs/scope", &L::scope,
     warn("Failed to retreive scope from the input xml while invoking TEV_QPLLogin", true),
     warn("Invalid value for scope while invoking TEV_QPLLogin", true)},
    {L"//kfaArgs/state", &L::state, info("Failed to retreive state from the input xml while invoking TEV_QPLLogin"),
     info("empty state received in TEV_QPLLogin")},
    {L"//kfaArgs/redirectUri", &L::redirectUri,
     info("Failed to retreive redirectUri from the input xml while invoking TEV_QPLLogin"),
     info("empty redirectUri received in TEV_QPLLogin")},
    {L"//kfaArgs/locale", &L::locale, info("Failed to retreive locale from the input xml while invoking TEV_QPLLogin"),
     info("empty locale received in TEV_QPLLogin")},
};

}  // namespace

bool readAccessTokenArgs(const XMLParser& document, AccessTokenArgs& args) {
    return readRows(document, kAccessTokenRows, args);
}

bool readKeyRequestArgs(const XMLParser& document, KeyRequestArgs& args) {
    if (!readRows(document, kKeyLeadingRows, args)) return false;
    if (args.key.empty()) {
        if (!readRows(document, kKeyDeviceRows, args)) return false;
    } else {
        args.deviceId.clear();
        args.deviceToken.clear();
    }
    if (!readRows(document, kKeyTrailingRows, args)) return false;
    // The key's request carries the scope in its cookie header.
    if (!args.key.empty() && !platform::isHeaderText(args.scope)) {
        write(kKeyScopeUnfit);
        return false;
    }
    return true;
}

bool readLoginArgs(const XMLParser& document, LoginArgs& args) { return readRows(document, kLoginRows, args); }
