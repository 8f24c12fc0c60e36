// The legacy helper of a session: request sending and the local-store calls
// that need a session. It holds no data of its own.
//
// The companion helper members tell "kesta_licensing_helper.exe" about identity
// updates and sign-outs through a "VORUInfo" document in a new temp file, and
// read the device identifier from the helper library "x64/tevhelper.dll". Each
// call searches the helper afresh and logs under "TEVLibHelper".
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/legacy_url_encoding.h"
#include "core/xml_parser.h"
#include "net/http_header_map.h"
#include "net/token_response_data.h"
#include "tevlib.h"

namespace Json {
class Value;
}
class HTTPConnector;
class TEVLibData;
struct RequestData;

class TEVLibHelper {
public:
    // What getVoruLocation looks for.
    static constexpr int kVoruExecutable = 0;
    static constexpr int kVoruLibrary = 1;

    // Writes the document for `mode` ("updateidentity" or "signout") and starts
    // the helper with "--<mode>" and the file's path, without waiting for it.
    // The profile part is added only with a device token. Nothing is written
    // when no helper is installed.
    bool invokeVORU(const std::wstring& mode, const std::wstring& deviceToken, const std::wstring& deviceId,
                    const std::wstring& userProfile);
    bool createInputXmlForVORU(const std::wstring& mode, const std::wstring& deviceToken, const std::wstring& deviceId,
                               const std::wstring& userProfile, std::wstring& document);
    // A new owner-only file named by a fresh GUID in the temp folder.
    bool writeXmlInTempLocationWithRandomName(const std::wstring& document, std::wstring& filePath);
    // Starts the helper, in its own folder, with the arguments after its path.
    bool launchVORU(const std::vector<std::wstring>& arguments);
    // launchVORU() in two steps: the helper's path (logging when there is
    // none), then the start of that helper.
    bool findVoruHelper(std::wstring& helper);
    bool startVoruHelper(const std::wstring& helper, const std::vector<std::wstring>& arguments);
    // The first installed file of `kind` in the helper folder, the library's own
    // folder or the legacy application folder; true when one was found.
    bool getVoruLocation(std::wstring& path, int kind);

    // The device identifier the helper library gives for the OS user: 0, or 72
    // (TEV_ERROR_DEVICE_ID_NOT_PRESENT) on every failure.
    std::int32_t utilGetVoruLibLocation(std::string& deviceId);

    bool urlEncode(const char* text, std::string& out) { return ::urlEncode(text, out); }

    // Store a profile text under its key (the device identifier) and a device
    // token as the user principal, through the secure-store bridge.
    bool saveProfileInfo(std::string key, std::string profile);
    bool saveDeviceToken(std::string deviceId, std::string deviceToken);

    // Identity-service answers. parseJsonString answers 0, the code of the
    // server's "error" string (copied to `serverError`), or 1 for a text that
    // is empty, not JSON or not a non-empty object. Every known member is kept
    // even when an "error" decides the result.
    int parseJsonString(std::string answer, TokenResponseData& record, std::string& serverError);
    // False when the member is a non-empty "error" string.
    bool parseJsonTree(const Json::Value& value, const std::string& name, TokenResponseData& record,
                       std::string& serverError);
    bool createSAO(const Json::Value& element, TokenResponseData& record);
    std::int32_t getErrorCodeFromErrorString(const std::string& serverError);

    // The session takes the token fields of the request's grant (or loses
    // them, after a revocation); false for an empty reference.
    bool updateTEVRef(std::shared_ptr<TEVLibData> session, RequestData& request);
    // The device-token grant for the request's values, sent to its endpoint:
    // 0 with a non-empty answer, the sending step's status, or 1.
    int fetchAccessTokenForDeviceToken(RequestData& request, std::string& answer);

    // The legacy "UserData" profile: one per machine user, kept as the protected
    // profile text. Builds merge into the document they are given and never
    // remove anything; texts are UTF-8; statuses are TEVErrorCode values.
    // The client id and user account GUID arguments only have to be non-empty.
    bool createUpdateUserProfile(XMLParser& parser, const XMLNodePtr& root, const TokenResponseData& record,
                                 bool tokensLeftOut);
    bool createUpdateSAOList(XMLParser& parser, const XMLNodePtr& root, const std::string& clientId,
                             const TokenResponseData& record);
    bool _createSAONodeInProfileXML(XMLParser& parser, const XMLNodePtr& saoList, const SAOData& account,
                                    const std::wstring& ident, XMLNodePtr* created = nullptr);
    // Updates the account stored where `query` finds it; `found`, when the
    // caller has them already, are the nodes the query finds, in document order.
    bool _updateSAONodeInProfileXML(XMLParser& parser, const XMLNodePtr& saoList, const SAOData& account,
                                    const std::wstring& query, const std::vector<XMLNodePtr>* found = nullptr);
    // Merges the record (tokens left out) into the document in `text`; `text`
    // changes only on success.
    bool createUserProfileXML(const std::string& clientId, const TokenResponseData& record, std::string& text);
    // The stored profile with the record merged in, for the caller to save: 0 or 1.
    int storeUserProfileDetails(const std::string& clientId, const TokenResponseData& record, std::string& text);
    bool prepareUserData(const std::string& clientId, std::string& text);
    // The "UserAccounts" list in a buffer for TEV_releaseData.
    int createUserDataRecords(const std::string& clientId, const std::string& ignored, char** buffer);
    // The readers rebuild a missing profile from the stored device token first.
    int fetchDefaultUserGUIDForClientID(const std::string& clientId, std::string& userId, TEVRef ref);
    bool fetchUserProfileDataFromLocalStore(const std::string& userAccountGuid, std::string& text, TEVRef ref);
    // After a revocation: the profile, the principal when it carries this
    // device token, and a sign-out for the companion helper.
    int removeUserDataFromLocalStore(const std::string& userAccountGuid, const std::string& deviceToken);
    // Exchanges the stored device token for a fresh profile and saves it; 0 with
    // the profile's stored form in `profile`.
    int ExchangeDevTokenAndGenerateProfileXML(std::string& profile, TEVRef ref);

    // Sends one legacy request to `server` (the session's identity endpoint):
    // the session's proxy credentials, the connection back-off, Retry-After
    // retries of HTTP 429 within the request's limits. Answers a TEVErrorCode;
    // `response` gets the server's answer, or the Retry-After text of a 429
    // that was not retried. A header holding a control character other than
    // a tab answers TEV_ERROR_INVALID_ARGUMENTS and nothing is sent.
    int SendHTTPRequest(const RequestData& request, const std::wstring& server, const std::wstring& objectPath,
                        const std::wstring& verb, const HttpHeaderMap& headers, const std::wstring& body,
                        std::wstring& response);

    // The remembered proxy credentials ("Kesta Proxy Username" and "Kesta Proxy
    // Password"), through the secure-store bridge. Texts are UTF-8 and never
    // logged; each answers true for success.
    bool getProxyCredentialsFromLocalStore(std::string& userName, std::string& password);
    bool setProxyCredentialsInLocalStore(const std::string& userName, const std::string& password);
    // Hands the session's pair to the connector, reading the store first when
    // the session has no user name.
    bool setProxyCredentialsForHTTPRequest(TEVRef ref, HTTPConnector& connector);
    // After a request with connector result `result`: stores the session's
    // pair when the user asked for it to be remembered and it changed.
    bool setProxyCredentialsInLocalStoreIfRequired(TEVRef ref, std::int32_t result);
};
