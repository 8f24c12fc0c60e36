// The legacy "UserData" profile: building and merging it from identity-service
// answers, and reading it back for the synchronous exports.
#include "storage/legacy_profile_store.h"

#include <string>
#include <unordered_map>
#include <vector>

#include "api/returned_buffer.h"
#include "core/legacy_utilities.h"
#include "core/xml_parser.h"
#include "logging/legacy_logger.h"
#include "net/tev_lib_helper.h"
#include "platform/text.h"
#include "storage/secure_store_bridge.h"
#include "tevlib.h"

namespace {

constexpr const char* kComponent = "TEVLibHelper";
// Starting document for a fresh build. Its root must be named UserData, because the queries in
// this code begin with that element.
constexpr const char* kEmptyProfile = "<UserData/>";

Logger& log() { return Logger::getInstance(); }

// Element and query names are ASCII.
std::wstring ascii(const char* text) { return std::wstring(text, text + std::char_traits<char>::length(text)); }

// Decides what an empty value does to a stored one. With always, the element is written even when
// empty, so a merge can blank it; with whenNotEmpty, the stored element survives; withTokensOnly
// rows are skipped when the caller leaves tokens out.
enum class Written { always, whenNotEmpty, withTokensOnly };

// The profile's rows in the order a fresh build writes them.
struct ProfileRow {
    const char* element;
    // A pointer to member, so that one loop can read every row's value from a record without code
    // per field.
    std::string TokenResponseData::*field;
    Written written;
    const char* word;  // names the row in its failure lines
};

// The order matters for elements that are added; an element already in the profile is updated
// where it stands. For example, a record with an empty email and an empty device_token blanks
// Email but keeps the stored DeviceToken. A new profile field needs a row here and no other change
// to the merge.
constexpr ProfileRow kRows[] = {
    {"DeviceToken", &TokenResponseData::device_token, Written::whenNotEmpty, "device token"},
    {"UserID", &TokenResponseData::userId, Written::always, "user id"},
    {"Name", &TokenResponseData::name, Written::always, "user name"},
    {"FirstName", &TokenResponseData::first_name, Written::always, "first name"},
    {"LastName", &TokenResponseData::last_name, Written::always, "last name"},
    {"Email", &TokenResponseData::email, Written::always, "email"},
    {"CountryCode", &TokenResponseData::countryCode, Written::always, "countryCode"},
    {"DisplayName", &TokenResponseData::displayName, Written::always, "displayName"},
    {"MrktPermEmail", &TokenResponseData::mrktPermEmail, Written::always, "mrktPermEmail"},
    {"MrktPerm", &TokenResponseData::mrktPerm, Written::always, "mrktPerm"},
    {"AccountType", &TokenResponseData::account_type, Written::always, "account type"},
    {"Expires_In", &TokenResponseData::expires_in, Written::always, "expires_in"},
    {"EmailVerified", &TokenResponseData::emailVerified, Written::always, "Email Verified"},
    {"TokenType", &TokenResponseData::token_type, Written::always, "Token Type"},
    {"UtcOffset", &TokenResponseData::utcOffset, Written::always, "Utc Offset"},
    {"PhoneNumber", &TokenResponseData::phoneNumber, Written::always, "Phone Number"},
    {"TEVProfile", &TokenResponseData::responseText, Written::whenNotEmpty, "tev profile"},
    {"AccessToken", &TokenResponseData::access_token, Written::withTokensOnly, "access_token"},
    {"RefreshToken", &TokenResponseData::refresh_token, Written::withTokensOnly, "refresh_token"},
};

// One "SAOData" child: its element, its value and the lines of a failed
// update and a failed addition in _updateSAONodeInProfileXML.
struct ServiceField {
    const char* element;
    std::string SAOData::*field;
    // Logged when the child cannot be added to an account that is still being built.
    const char* createLine;
    const char* updateLine;
    const char* addLine;
};

// Shared by account creation and account update, so both paths write the same children. A field
// added here takes part in both.
constexpr ServiceField kServiceFields[] = {
    {"ServiceCode", &SAOData::serviceCode, "Failed in adding service code to SAO node in _createSAONodeInProfileXML",
     "Failed in updating service code in SAO object in _updateSAONodeInProfileXML",
     "Failed in adding service code in SAO object in _updateSAONodeInProfileXML"},
    {"ServiceStatus", &SAOData::serviceStatus,
     "Failed in adding service status to SAO node in _createSAONodeInProfileXML",
     "Failed in updating service status in SAO object in _updateSAONodeInProfileXML",
     "Failed in adding service status in SAO object in _updateSAONodeInProfileXML"},
    {"ServiceLevel", &SAOData::serviceLevel, "Failed in adding service level to SAO node in _createSAONodeInProfileXML",
     "Failed in creating service level in SAO object in _updateSAONodeInProfileXML",
     "Failed in creating service level in SAO object in _updateSAONodeInProfileXML"},
};

// Guards the public steps below, which take a parser from their caller and would otherwise query
// one that was never loaded.
bool hasDocument(const XMLParser& parser) { return parser.getRootNode() != nullptr; }

// The stored accounts ("UserData/SAOList/SAOData") by their "id", each id's in
// document order, kept current while a merge adds accounts: every account of
// an answer is found without a query over the whole list.
class ServiceAccountIndex {
public:
    explicit ServiceAccountIndex(const XMLParser& parser) {
        const std::vector<XMLNodePtr> lists = parser.getNodesForXQuery(L"UserData/SAOList");
        // False when the document has no list under a UserData root, for instance because its root
        // has another name. The add method depends on this.
        indexed_ = !lists.empty();
        for (const XMLNodePtr& list : lists) {
            // Loops by mutable reference over the returned vector, which lives until the loop
            // ends, so each node can be moved into the index once its id has been read.
            for (XMLNodePtr& account : parser.getChildNodesWithName(list, L"SAOData")) {
                std::string id;
                // An account without an id attribute is left out, so it can never be matched or
                // updated by a merge.
                if (parser.getAttributeOfNode(account, L"id", id)) byId_[id].push_back(std::move(account));
            }
        }
    }

    // The accounts stored under the id, in document order; null when none.
    const std::vector<XMLNodePtr>* find(const std::string& id) const {
        // The pointer stays valid while other ids are added, because unordered_map keeps its
        // elements in place when it rehashes.
        auto found = byId_.find(id);
        return found == byId_.end() ? nullptr : &found->second;
    }

    // An account added under an id that had none.
    void add(const std::string& id, XMLNodePtr account) {
        // While indexed_ is false, find keeps answering null, so an id that occurs twice in one
        // answer produces two SAOData elements, just as a query per account would.
        if (indexed_) byId_[id].push_back(std::move(account));  // else the list is not where the queries look
    }

private:
    bool indexed_ = false;
    // A vector per id, because a stored document may hold several accounts with the same id. An
    // entry is created together with its first node, so a vector handed out by find is never
    // empty.
    std::unordered_map<std::string, std::vector<XMLNodePtr>> byId_;
};

// Sets or adds the three values of an account stored as `same` (in document
// order), where the account's query and its sub-queries would find them.
bool updateAccount(XMLParser& parser, const std::vector<XMLNodePtr>& same, const SAOData& account) {
    // Needs at least one node in `same`, since a missing child is added to the first. Both callers
    // ensure this: one passes a vector from the index, the other checks its query result first.
    for (const ServiceField& f : kServiceFields) {
        const std::string value = platform::xmlCharactersOnly(account.*f.field);
        XMLNodePtr stored;
        // Each field is looked up on its own across the duplicates, and the first account that has
        // the child wins. If the first of two accounts lacks ServiceLevel and the second has it,
        // the second's ServiceLevel is set, while ServiceCode is still set in the first.
        for (const XMLNodePtr& element : same) {
            std::vector<XMLNodePtr> children = parser.getChildNodesWithName(element, ascii(f.element));
            if (children.empty()) continue;
            stored = std::move(children.front());
            break;
        }
        if (stored) {
            if (!parser.setValueOfNode(stored, value)) {
                log().logWarn(kComponent, "%s", f.updateLine);
                // Fields handled before the failure stay changed in the parser's document.
                // createUserProfileXML then gives up that document, so its caller's text does not
                // show a half-updated account.
                return false;
            }
        } else if (!parser.addChildToNode(std::string(f.element), value, same.front())) {
            log().logWarn(kComponent, "%s", f.addLine);
            return false;
        }
    }
    return true;
}

}  // namespace

// Builds the query for the accounts with a given id. The id is quoted as an XPath literal, so
// quotes in it cannot end the literal early and alter the query.
std::wstring saoDataQuery(const std::wstring& ident) {
    std::wstring literal;
    // An id without double quotes takes the plain form: abc becomes @id="abc". One with double
    // quotes but no single quotes is wrapped in single quotes: a"b becomes @id='a"b'.
    if (ident.find(L'"') == std::wstring::npos) {
        literal = L"\"" + ident + L"\"";
    } else if (ident.find(L'\'') == std::wstring::npos) {
        literal = L"'" + ident + L"'";
    } else {
        // XPath 1.0 literals have no escapes: both quote kinds need concat().
        literal = L"concat(";
        // Splits at each double quote and passes the quote itself as '"'. For a"b'c the first
        // piece is a, then comes the quote, then the rest, giving concat("a", '"', "b'c"). There
        // is at least one double quote on this path, so concat gets three or more arguments and
        // its minimum of two is met.
        std::size_t from = 0;
        for (std::size_t quote; (quote = ident.find(L'"', from)) != std::wstring::npos; from = quote + 1)
            literal += L"\"" + ident.substr(from, quote - from) + L"\", '\"', ";
        // Whatever follows the last double quote; an empty piece when the id ends with one, which
        // is still a valid argument.
        literal += L"\"" + ident.substr(from) + L"\")";
    }
    return L"UserData/SAOList/SAOData[@id=" + literal + L"]";
}

// Merges the plain fields of a record into the document row by row, setting an element that exists
// and adding one that does not. It stops at the first failure with earlier rows already applied,
// so a caller must discard the parser when this returns false.
bool TEVLibHelper::createUpdateUserProfile(XMLParser& parser, const XMLNodePtr& root, const TokenResponseData& record,
                                           bool tokensLeftOut) {
    if (!root || !hasDocument(parser)) {
        log().logWarn(kComponent, "Invalid arguments to createUpdateUserProfile");
        return false;
    }
    for (const ProfileRow& row : kRows) {
        // What XML cannot carry is dropped from server values first, so a value of
        // nothing else counts as empty.
        const std::string value = platform::xmlCharactersOnly(record.*row.field);
        if (row.written == Written::whenNotEmpty && value.empty()) continue;
        // Skipping does not remove anything: AccessToken or RefreshToken elements already in a
        // stored profile stay as they are.
        if (row.written == Written::withTokensOnly && tokensLeftOut) continue;
        // Values go in through the text setters, so markup in them stays text.
        const std::wstring query = L"UserData/" + ascii(row.element);
        // The lookup starts at UserData while additions go under `root`, so `root` must be that
        // UserData element for a later merge to find what this one added.
        if (parser.nodeExistsXQuery(query)) {
            if (!parser.setValueForXQuery(query, value)) {
                log().logWarn(kComponent, "Failed in updating %s node while creating user xml", row.word);
                return false;
            }
        } else if (!parser.addChildToNode(std::string(row.element), value, root)) {
            log().logWarn(kComponent, "Failed in adding %s node while creating user xml", row.word);
            return false;
        }
    }
    return true;
}

bool TEVLibHelper::createUpdateSAOList(XMLParser& parser, const XMLNodePtr& root, const std::string& clientId,
                                       const TokenResponseData& record) {
    if (!root || !hasDocument(parser) || clientId.empty()) {
        log().logWarn(kComponent, "Invalid arguments to createUpdateUserProfile");
        return false;
    }
    XMLNodePtr saoList;
    if (parser.nodeExistsXQuery(L"UserData/SAOList")) {
        saoList = parser.getNodeForXQuery(L"UserData/SAOList");
        if (!saoList) {
            log().logWarn(kComponent, "Failed in getting sao list node while creating user xml");
            return false;
        }
    } else if (!parser.addChildToNode(L"SAOList", L"", root, saoList)) {
        log().logWarn(kComponent, "Failed in creating sao list node while creating user xml");
        return false;
    }
    // One pass: each account is looked up in the index, not queried for.
    ServiceAccountIndex stored(parser);
    for (const SAOData& account : record.serviceAccounts) {
        const std::string id = platform::xmlCharactersOnly(account.ident);
        std::wstring ident;
        if (!utilUtf8ToWide(id, ident)) {
            log().logWarn(kComponent, "Failed in retreiving widearray for saoguid while creating user xml");
            return false;
        }
        if (const std::vector<XMLNodePtr>* same = stored.find(id)) {
            if (!_updateSAONodeInProfileXML(parser, saoList, account, saoDataQuery(ident), same)) {
                log().logWarn(kComponent, "Failed in updating sao node while creating user xml");
                return false;
            }
            continue;
        }
        XMLNodePtr created;
        if (!_createSAONodeInProfileXML(parser, saoList, account, ident, &created)) {
            log().logWarn(kComponent, "Failed in creating sao node while creating user xml");
            return false;
        }
        stored.add(id, std::move(created));
    }
    return true;
}

// Builds a whole account element apart from the document and attaches it last. `ident` is expected
// to be filtered and converted already, because it goes into the id attribute as given, whereas
// the field values are filtered here. `created` may be null when the caller does not need the
// node.
bool TEVLibHelper::_createSAONodeInProfileXML(XMLParser& parser, const XMLNodePtr& saoList, const SAOData& account,
                                              const std::wstring& ident, XMLNodePtr* created) {
    if (!saoList || !hasDocument(parser)) {
        log().logWarn(kComponent, "Invalid arguments to _createSAONodeInProfileXML");
        return false;
    }
    XMLNodePtr saoData;
    if (!parser.createNodeWithNameAndValue(L"SAOData", L"", saoData)) {
        log().logWarn(kComponent, "Failed in creating SAO Node in _createSAONodeInProfileXML ");
        return false;
    }
    if (!parser.addAttributeToNode(saoData, L"id", ident)) {
        log().logWarn(kComponent, "Failed in adding id attribute to SAO node in _createSAONodeInProfileXML");
        return false;
    }
    for (const ServiceField& f : kServiceFields) {
        if (!parser.addChildToNode(std::string(f.element), platform::xmlCharactersOnly(account.*f.field), saoData)) {
            log().logWarn(kComponent, "%s", f.createLine);
            return false;
        }
    }
    // Only a complete account joins the document.
    if (!parser.addChildToNode(saoData, saoList)) {
        log().logWarn(kComponent, "Failed in adding SAO node in _createSAONodeInProfileXML");
        return false;
    }
    // Handed over after the node has joined the list, so the caller's index refers to the element
    // inside the document.
    if (created) *created = std::move(saoData);
    return true;
}

bool TEVLibHelper::_updateSAONodeInProfileXML(XMLParser& parser, const XMLNodePtr& saoList, const SAOData& account,
                                              const std::wstring& query, const std::vector<XMLNodePtr>* found) {
    if (!saoList || !hasDocument(parser) || query.empty()) {
        log().logWarn(kComponent, "Invalid arguments to _updateSAONodeInProfileXML");
        return false;
    }
    // The merge hands over what its index found, so that it queries nothing.
    std::vector<XMLNodePtr> queried;
    if (!found) queried = parser.getNodesForXQuery(query);
    const std::vector<XMLNodePtr>& same = found ? *found : queried;
    if (same.empty()) {
        log().logWarn(kComponent, "Failed in retreiving SAO Node for XQuery in _updateSAONodeInProfileXML");
        return false;
    }
    return updateAccount(parser, same, account);
}

// Merges a record into the profile in `text` and returns the result in the same string. All work
// happens on a parsed copy, and `text` is replaced in the last step, so a failure leaves it
// exactly as passed in.
bool TEVLibHelper::createUserProfileXML(const std::string& clientId, const TokenResponseData& record,
                                        std::string& text) {
    if (clientId.empty()) {
        log().logWarn(kComponent, "Invalid arguments to createUserProfileXML");
        return false;
    }
    XMLParser parser;
    if (!parser.initWithXMLString(text)) {
        log().logWarn(kComponent, "Failed in init xml while creating user xml");
        return false;
    }
    XMLNodePtr root = parser.getRootNode();
    if (!root) {
        log().logWarn(kComponent, "Failed in getting root xml node while creating user xml");
        return false;
    }
    // The final argument leaves the access and refresh token rows out of the text that is built.
    if (!createUpdateUserProfile(parser, root, record, true)) {
        log().logWarn(kComponent, "Failed in creating/updating profile data of user while creating user xml");
        return false;
    }
    if (!createUpdateSAOList(parser, root, clientId, record)) {
        log().logWarn(kComponent, "Failed in creating/updating sao records of user while creating user xml");
        return false;
    }
    // The parser delivers wide text, while profiles are passed around and stored as UTF-8.
    std::wstring document;
    if (!parser.getXMLString(document)) {
        log().logWarn(kComponent, "Failed in retreiving xmlData while creating user xml");
        return false;
    }
    std::string utf8;
    if (!utilWideToUtf8(document.c_str(), utf8)) {
        log().logWarn(kComponent, "Failed in wide string to string conversion while creating user xml");
        return false;
    }
    text = std::move(utf8);
    return true;
}

// Produces the merged profile from the stored one and a new record. The store is only read here;
// the result goes back through `text`, which stays unchanged on failure, and saving it is left to
// the caller.
int TEVLibHelper::storeUserProfileDetails(const std::string& clientId, const TokenResponseData& record,
                                          std::string& text) {
    if (clientId.empty()) {
        log().logWarn(kComponent, "Invalid arguments while storing user profile details");
        return TEV_ERROR_FAILURE;
    }
    // Both values are demanded before any merge, because a record without them would yield a
    // profile with a blank UserID or without the new device token.
    if (record.userId.empty() || record.device_token.empty()) {
        log().logWarn(kComponent, "UserID or DeviceToken is empty while storing user profile details");
        return TEV_ERROR_FAILURE;
    }
    std::string profile;
    if (getProfileInfoFromSecureStore(getSecureStoreMutex(), profile) == 0) {
        // Logs the length and not the text, since the profile holds personal data and a device
        // token.
        log().logWarn(kComponent, "User profile found with length : %d", static_cast<int>(profile.size()));
    } else {
        log().logWarn(kComponent, "No user profile found for current user, generating new XML");
        profile = kEmptyProfile;
    }
    if (!createUserProfileXML(clientId, record, profile)) {
        // An old text that cannot take the merge is given up for a fresh one.
        log().logWarn(kComponent,
                      "Failed in creating user data xml while storing user profile details, trying afresh");
        // The reset is needed because the failed call left the old text in `profile`, and a second
        // try with it would meet the same document. Starting afresh drops what only the old text
        // held, such as accounts that this record does not list.
        profile = kEmptyProfile;
        if (!createUserProfileXML(clientId, record, profile)) {
            log().logWarn(kComponent, "Trying afresh failed too, erroring out");
            return TEV_ERROR_FAILURE;
        }
    }
    text = std::move(profile);
    return USER_AUTH_SUCCESS;
}

// Turns a stored profile into the form that is handed out: the root element marked default="true",
// without its DeviceToken element. The change affects the string passed in, not the stored
// profile.
bool TEVLibHelper::prepareUserData(const std::string& clientId, std::string& text) {
    if (clientId.empty() || text.empty()) {
        log().logWarn(kComponent, "Invalid arguments to prepareUserData");
        return false;
    }
    XMLParser parser;
    if (!parser.initWithXMLString(text)) {
        log().logWarn(kComponent, "Failed in init xml in prepareUserData");
        return false;
    }
    XMLNodePtr root = parser.getRootNode();
    if (!root) {
        log().logWarn(kComponent, "Failed in getting rootnode of user data in prepareUserData");
        return false;
    }
    if (!parser.addAttributeToNode(root, L"default", L"true")) {
        log().logWarn(kComponent, "Failed in adding default user attribute to user data in prepareUserData");
        return false;
    }
    // A profile without this element is normal, because the row is written only for a non-empty
    // token. Removal must come before the text is taken below.
    if (XMLNodePtr token = parser.getNodeForXQuery(L"UserData/DeviceToken")) {
        if (!parser.deleteNode(token)) {
            log().logWarn(kComponent, "Failed to remove device token node from user data in prepareUserData");
            return false;
        }
    }
    // Takes the root element's own text instead of the whole document's, because
    // createUserDataRecords places it inside another element, where an XML declaration would not
    // be allowed.
    if (!parser.getNodeXMLString(root, text)) {
        log().logWarn(kComponent, "Failed in getting root node XML in prepareUserData");
        return false;
    }
    return true;
}

// Returns the stored profile wrapped in a UserAccounts element, in a buffer that the caller
// receives. A profile that cannot be read is reported straight away; the device token exchange
// used by the fetch methods below is not tried here.
int TEVLibHelper::createUserDataRecords(const std::string& clientId, const std::string& /*ignored*/, char** buffer) {
    if (clientId.empty() || !buffer) {
        log().logWarn(kComponent, "Invalid service in createUserDataRecords");
        return TEV_ERROR_FAILURE;
    }
    std::string profile;
    if (getProfileInfoFromSecureStore(getSecureStoreMutex(), profile) != 0) {
        log().logWarn(kComponent,
                      "Failed to read userdata of any user createUserDataRecords, probably database is corrupted");
        return TEV_ERROR_IN_FETCH_USER_ACCOUNTS;
    }
    if (!prepareUserData(clientId, profile)) {
        log().logWarn(kComponent, "Failed in fetching userdata in createUserDataRecords");
        return TEV_ERROR_FAILURE;
    }
    // The wrapper adds 14 and 15 characters, so a prepared profile of 100 bytes gives a text of
    // 129 bytes.
    const std::string accounts = "<UserAccounts>" + profile + "</UserAccounts>";
    if (!allocateReturnedBuffer(accounts.size(), buffer)) {
        log().logFatal(kComponent, "Failed in allocating memory to outBuffer in createUserDataRecords");
        return TEV_ERROR_FAILURE;
    }
    // The capacity counts the terminator and the length does not: 130 and 129 for a text of 129
    // bytes. The buffer must therefore hold one byte more than the size given to
    // allocateReturnedBuffer.
    if (!utilStrCpy(*buffer, static_cast<std::int32_t>(accounts.size() + 1), accounts.c_str(),
                    static_cast<std::int32_t>(accounts.size()))) {
        log().logWarn(kComponent, "Failed in copying user content xml in createUserDataRecords");
        return TEV_ERROR_FAILURE;  // the buffer is the caller's now, for TEV_releaseData
    }
    return USER_AUTH_SUCCESS;
}

// Reads the user id from the stored profile, or from one rebuilt by exchanging the device token
// when none can be read. `ref` matters only for that exchange.
int TEVLibHelper::fetchDefaultUserGUIDForClientID(const std::string& clientId, std::string& userId, TEVRef ref) {
    if (clientId.empty()) {
        log().logWarn(kComponent, "Invalid arguments while processing fetchDefaultUserGUIDForClientID");
        return TEV_ERROR_FAILURE;
    }
    std::string profile;
    // A failed read and a successful read of an empty text both lead to the exchange, which fills
    // `profile` on success.
    if (getProfileInfoFromSecureStore(getSecureStoreMutex(), profile) != 0 || profile.empty()) {
        if (profile.empty())
            log().logInfo(kComponent,
                          " Failed to get Kesta Profile Info. Profile obtained from GetUserProfileInfo is empty");
        // The exchange's own status is reduced to a general failure. With a zero `ref` and no
        // readable profile, the call ends here, because the exchange refuses a zero reference.
        if (ExchangeDevTokenAndGenerateProfileXML(profile, ref) != USER_AUTH_SUCCESS) return TEV_ERROR_FAILURE;
    }
    XMLParser parser;
    if (!parser.initWithXMLString(profile)) {
        log().logTrace(kComponent,
                       "Failed in init xml while creating user xml while processing fetchDefaultUserGUIDForClientID");
        return TEV_ERROR_IN_READ_USER_DATA;
    }
    if (!parser.stringValueForXQuery(L"UserData/UserID", userId)) {
        log().logInfo(kComponent,
                      "Unable to fetch Device token from user profile xml while processing "
                      "fetchDefaultUserGUIDForClientID");
        return TEV_ERROR_DEVICE_TOKEN_NOT_PRESENT;
    }
    return USER_AUTH_SUCCESS;
}

// Returns the profile for display to a caller, without its device token and account list. `text`
// doubles as the working string and is overwritten by the store read, so its content means nothing
// when this returns false.
bool TEVLibHelper::fetchUserProfileDataFromLocalStore(const std::string& userAccountGuid, std::string& text,
                                                      TEVRef ref) {
    if (userAccountGuid.empty()) {
        log().logWarn(kComponent, "invalid userGuid to fetchUserProfileDataFromLocalStore");
        return false;
    }
    if (getProfileInfoFromSecureStore(getSecureStoreMutex(), text) != 0 || text.empty()) {
        log().logWarn(kComponent,
                      "Failedto fetch user profile data from local store in fetchUserProfileDataFromLocalStore");
        if (ExchangeDevTokenAndGenerateProfileXML(text, ref) != USER_AUTH_SUCCESS) return false;
    }
    // Also covers an exchange that reported success, so the parser below is not given an empty
    // text.
    if (text.empty()) {
        log().logWarn(kComponent, "No user profile data found in local store in fetchUserProfileDataFromLocalStore");
        return false;
    }
    XMLParser parser;
    if (!parser.initWithXMLString(text)) {
        // A stored text that is no XML is of no use to anyone: drop it and let
        // the companion helper sign out. The principal stays for the migration.
        log().logTrace(kComponent, "Failed to init userdata XML in fetchUserProfileDataFromLocalStore");
        // The sign-out depends on the deletion. If the damaged text could not be removed, the
        // helper is not called and the next fetch meets the same text again.
        if (deleteProfileInfoFromSecureStore(getSecureStoreMutex()) != 0)
            log().logWarn(kComponent,
                          "Failed in deleting after init xml failure in fetchUserProfileDataFromLocalStore");
        else
            invokeVORU(L"signout", L"", L"", L"");
        return false;
    }
    // From here on elements are removed from the parsed copy only; the stored profile keeps its
    // device token and accounts.
    if (XMLNodePtr token = parser.getNodeForXQuery(L"UserData/DeviceToken")) {
        if (!parser.deleteNode(token)) {
            log().logWarn(kComponent,
                          "Failed to delete device token node from userdata XML in fetchUserProfileDataFromLocalStore");
            return false;
        }
    }
    if (XMLNodePtr accounts = parser.getNodeForXQuery(L"UserData/SAOList")) {
        if (!parser.deleteNode(accounts)) {
            log().logWarn(kComponent,
                          "Failed to delete saoList node from userdata XML in fetchUserProfileDataFromLocalStore");
            return false;
        }
    }
    XMLNodePtr root = parser.getRootNode();
    if (!root) {
        log().logWarn(kComponent, "Failed to get root node from userdata XML in fetchUserProfileDataFromLocalStore");
        return false;
    }
    // Replaces the full stored text with the reduced root element, so a caller sees the removals
    // only when this last step succeeds.
    return parser.getNodeXMLString(root, text);
}

// Removes the profile first, then the principal, and finally tells the companion helper to sign
// out. If the profile cannot be removed, the later steps are not reached, so the principal is
// still there for another attempt.
int TEVLibHelper::removeUserDataFromLocalStore(const std::string& userAccountGuid, const std::string& deviceToken) {
    log().logDebug(L"TEVLibHelper", L"Removing Device token from the machine local store...");
    if (userAccountGuid.empty()) {
        log().logWarn(kComponent, "Invalid arguments while processing removeUserDataFromLocalStore");
        return TEV_ERROR_FAILURE;
    }
    if (deleteProfileInfoFromSecureStore(getSecureStoreMutex()) != 0) {
        // Nothing stored to delete is no reason to keep a revoked device token:
        // only a profile that can still be read stops the removal.
        std::string left;
        // Tells two failures apart. Deletion failed and reading fails too: there is no usable
        // profile, and removal goes on. Deletion failed but reading works: the profile is still
        // there, and the call stops with the principal untouched.
        if (getProfileInfoFromSecureStore(getSecureStoreMutex(), left) == 0) {
            log().logWarn(kComponent, "Failed in deleting user records in removeUserDataFromLocalStore");
            return TEV_ERROR_IN_REMOVE_DEVICE_TOKEN;
        }
    }
    std::wstring wideToken;
    if (!utilUtf8ToWide(deviceToken, wideToken)) {
        log().logError(kComponent,
                       "Failed in converting device token string to nativestring in removeUserDataFromLocalStore");
        // A token that cannot be converted does not stop the removal; the sign-out is sent with an
        // empty token instead.
        wideToken.clear();
    }
    // Uses the original UTF-8 token, so a failed conversion above does not affect which principal
    // is removed. No outcome of this call or the sign-out is checked, and the method reports
    // success once it gets here.
    removePrincipalFromSecureStore(getSecureStoreMutex(), deviceToken);
    invokeVORU(L"signout", wideToken, L"", L"");
    return USER_AUTH_SUCCESS;
}
