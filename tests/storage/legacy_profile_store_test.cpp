/*
 * Checks how a token answer is turned into a stored UserData document, merged into an older one,
 * and read back for callers. Most expectations compare whole texts, so the order of rows and
 * accounts is part of what is fixed. Merge tests hand the text over directly through merged(),
 * while the storing, reading and removal tests first put a principal and a profile in the secure
 * store. Warnings are read through a log cursor that has to be taken before the call under test.
 * For large merges, mergedByQueries() serves as a slower reference.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <libxml/tree.h>
#include <libxml/xmlmemory.h>

#include <algorithm>
#include <atomic>
#include <optional>
#include <string>
#include <vector>

#include "api/async_test_support.h"
#include "api/returned_buffer.h"
#include "core/xml_parser.h"
#include "net/tev_lib_helper.h"
#include "storage/legacy_profile_store.h"
#include "storage/voru_test_support.h"

namespace {

using asynctest::StoreState;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Rows 4 to 16 of a build from a record without their values.
const std::string kEmptyRowsAfterName =
    "<FirstName/><LastName/><Email/><CountryCode/><DisplayName/><MrktPermEmail/><MrktPerm/><AccountType/>"
    "<Expires_In/><EmailVerified/><TokenType/><UtcOffset/><PhoneNumber/>";

// Rows 2 to 16 of a build from a record that holds only a user id.
std::string rowsWithOnly(const std::string& userId) {
    // For "u" this gives UserID with its value, an empty Name and the 13 empty rows after it,
    // which are rows 2 to 16.
    return "<UserID>" + userId + "</UserID><Name/>" + kEmptyRowsAfterName;
}

// The values are pasted in without escaping, so they must not contain quotes or markup. Tests that
// need such values let the merge itself write them.
std::string sao(const std::string& id, const std::string& code, const std::string& status, const std::string& level) {
    return "<SAOData id=\"" + id + "\"><ServiceCode>" + code + "</ServiceCode><ServiceStatus>" + status +
           "</ServiceStatus><ServiceLevel>" + level + "</ServiceLevel></SAOData>";
}

// The fields hold values that differ from one another, so two rows swapped by mistake change the
// text. The refresh and access tokens are filled in as well, to show by their absence from the
// expected profile that they are not written.
TokenResponseData fullAnswer() {
    TokenResponseData r;
    r.userId = "user-1";
    r.first_name = "Ann";
    r.last_name = "Lee";
    r.name = "Ann Lee";
    r.email = "a@x.test";
    r.refresh_token = "rt-1";
    r.access_token = "at-1";
    r.device_token = "dt-1";
    r.countryCode = "DE";
    r.displayName = "Annie";
    r.mrktPermEmail = "y";
    r.mrktPerm = "n";
    r.account_type = "personal";
    r.expires_in = "599";
    r.emailVerified = "true";
    r.token_type = "Bearer";
    r.utcOffset = "+01:00";
    r.phoneNumber = "+49 1";
    r.responseText = R"({"userId":"user-1"})";
    r.serviceAccounts = {{"s1", "c1", "active", "gold"}, {"s2", "c2", "paused", "basic"}};
    return r;
}

const std::string kFullRows =
    "<UserID>user-1</UserID><Name>Ann Lee</Name><FirstName>Ann</FirstName><LastName>Lee</LastName>"
    "<Email>a@x.test</Email><CountryCode>DE</CountryCode><DisplayName>Annie</DisplayName>"
    "<MrktPermEmail>y</MrktPermEmail><MrktPerm>n</MrktPerm><AccountType>personal</AccountType>"
    "<Expires_In>599</Expires_In><EmailVerified>true</EmailVerified><TokenType>Bearer</TokenType>"
    "<UtcOffset>+01:00</UtcOffset><PhoneNumber>+49 1</PhoneNumber>";
// Built from kFullRows when the program starts. Constants of one source file are initialized from
// top to bottom, so kFullRows has to stay above this one. The device token is row 1, the answer
// text row 17, and the account list follows them.
const std::string kFullProfile = "<UserData><DeviceToken>dt-1</DeviceToken>" + kFullRows +
                                 R"(<TEVProfile>{"userId":"user-1"}</TEVProfile>)" + "<SAOList>" +
                                 sao("s1", "c1", "active", "gold") + sao("s2", "c2", "paused", "basic") +
                                 "</SAOList></UserData>\n";

// A small stored profile for the readers.
const std::string kStored = "<UserData><DeviceToken>dt-1</DeviceToken><UserID>user-1</UserID><SAOList>" +
                            sao("s1", "c1", "active", "gold") + "</SAOList></UserData>";

class ProfileStore : public vorutest::VoruFixture {
protected:
    // A new cursor at each call. Taken before the action, it leaves out what the setup has logged.
    testsupport::LogCursor log() const { return testsupport::LogCursor(processTemp_ / "Zolan.log"); }

    // A principal for `token_` and, unless null, a profile beside it.
    void store(const std::optional<std::string>& profile) {
        // Clearing first keeps one case's state out of the next when a test calls this in a loop.
        // The ASSERT macros return from this function alone: after a failure here the calling test
        // still goes on.
        asynctest::clearStore();
        ASSERT_TRUE(asynctest::prepareStore(StoreState::principal, token_, "device-1"));
        if (profile) ASSERT_EQ(saveProfileInfoInSecureStore(getSecureStoreMutex(), *profile, "device-1"), 0);
        else ASSERT_EQ(deleteProfileInfoFromSecureStore(getSecureStoreMutex()), 0);
    }
    // A failed read and an absent profile both come back as nullopt, so a test that expects
    // nullopt cannot tell them apart.
    std::optional<std::string> storedProfile() const {
        std::string profile;
        if (getProfileInfoFromSecureStore(getSecureStoreMutex(), profile) != 0) return std::nullopt;
        return profile;
    }
    // The status alone decides; the token and id that were read are dropped.
    bool principalStored() const {
        std::string token, id;
        return getPrincipalFromSecureStore(getSecureStoreMutex(), token, id) == 0;
    }
    // The text is both input and output of the merge, hence the copy. A failed merge is recorded
    // as a test failure, and the text is returned as it then stands.
    std::string merged(const std::string& stored, const TokenResponseData& record) {
        std::string text = stored;
        EXPECT_TRUE(helper_.createUserProfileXML("client", record, text)) << stored;
        return text;
    }

    TEVLibHelper helper_;
    // The device token the principal is stored with. The removal tests pass it, or another one, to
    // decide whether the principal goes.
    const std::string token_ = asynctest::deviceToken("user-1");
};

TEST_F(ProfileStore, AFreshBuildWritesTheRowsInOrderWithoutTokens) {
    // A principal without a profile: the call finds no text to merge into and builds from nothing,
    // which is what the expected warning reports.
    store(std::nullopt);
    auto lines = log();
    std::string text;
    ASSERT_EQ(helper_.storeUserProfileDetails("client", fullAnswer(), text), USER_AUTH_SUCCESS);
    EXPECT_EQ(text, kFullProfile);
    EXPECT_THAT(lines.newMessages("WARN"), ElementsAre("No user profile found for current user, generating new XML"));
    EXPECT_EQ(storedProfile(), std::nullopt);  // the caller saves
}

TEST_F(ProfileStore, RowsOneAndSeventeenNeedAValue) {
    TokenResponseData r;
    r.userId = "u";
    // Rows 2 to 16 are written even when empty, while the device token and the answer text are
    // left out without a value. The account list is written although the answer names no account.
    EXPECT_EQ(merged("<UserData/>", r), "<UserData>" + rowsWithOnly("u") + "<SAOList/></UserData>\n");
}

TEST_F(ProfileStore, MergingReplacesKeepsAndAppends) {
    TokenResponseData onlyUser;
    onlyUser.userId = "user-1";
    onlyUser.name = "New Name";

    TokenResponseData withProfile;
    withProfile.userId = "u";
    withProfile.responseText = "{}";

    TokenResponseData accounts;
    accounts.userId = "u";
    // Against the stored s1 and s2 this covers the three outcomes: s1 is known and changes, s3 is
    // new, and s2 is missing from the answer.
    accounts.serviceAccounts = {{"s1", "c9", "s9", "l9"}, {"s3", "c3", "s3", "l3"}};

    TokenResponseData withoutIdents;
    withoutIdents.userId = "u";
    // An empty ident is still an ident: the first account is written with id="", the second finds
    // that element and overwrites its values.
    withoutIdents.serviceAccounts = {{"", "first", "first", "first"}, {"", "second", "second", "second"}};

    // The Extra element stands behind the list to show that unknown elements survive, and that
    // rows missing from the document are appended after whatever is already there.
    const std::string storedAccounts = "<UserData><SAOList>" + sao("s1", "c1", "a", "g") + sao("s2", "c2", "b", "h") +
                                       "</SAOList><Extra>kept</Extra></UserData>";
    struct Case {
        const char* name;
        std::string stored;
        TokenResponseData record;
        std::string expected;
    };
    // A row that exists is changed where it stands, and a missing one goes to the end. In the
    // second case UserID therefore stays in front of SAOList while Name and the later rows land
    // behind it; in a build from an empty UserData the list comes after the rows.
    const Case cases[] = {
        // Every row is written again, emptied when the answer lacks it; the
        // device token, the answer text and the accounts stay.
        {"no device token, answer text or accounts", kFullProfile, onlyUser,
         "<UserData><DeviceToken>dt-1</DeviceToken><UserID>user-1</UserID><Name>New Name</Name>" +
             kEmptyRowsAfterName +
             R"(<TEVProfile>{"userId":"user-1"}</TEVProfile><SAOList>)" + sao("s1", "c1", "active", "gold") +
             sao("s2", "c2", "paused", "basic") + "</SAOList></UserData>\n"},
        {"a new answer text goes after the stored account list",
         "<UserData><UserID>old</UserID><SAOList/></UserData>", withProfile,
         "<UserData><UserID>u</UserID><SAOList/><Name/>" + kEmptyRowsAfterName +
             "<TEVProfile>{}</TEVProfile></UserData>\n"},
        {"a known account is updated in place, a new one appended, an absent one kept", storedAccounts, accounts,
         "<UserData><SAOList>" + sao("s1", "c9", "s9", "l9") + sao("s2", "c2", "b", "h") +
             sao("s3", "c3", "s3", "l3") + "</SAOList><Extra>kept</Extra>" + rowsWithOnly("u") + "</UserData>\n"},
        {"a stored account lacking a child gets it",
         R"(<UserData><SAOList><SAOData id="s1"><ServiceCode>c1</ServiceCode></SAOData></SAOList></UserData>)",
         accounts,
         "<UserData><SAOList>" + sao("s1", "c9", "s9", "l9") + sao("s3", "c3", "s3", "l3") + "</SAOList>" +
             rowsWithOnly("u") + "</UserData>\n"},
        {"accounts without an ident end as one", "<UserData/>", withoutIdents,
         "<UserData>" + rowsWithOnly("u") + "<SAOList>" + sao("", "second", "second", "second") +
             "</SAOList></UserData>\n"},
    };
    for (const Case& c : cases) EXPECT_EQ(merged(c.stored, c.record), c.expected) << c.name;
}

// Server values reach the document only as texts and attribute values.
TEST_F(ProfileStore, MarkupAndQuotesInServerValuesStayValues) {
    TokenResponseData r;
    r.userId = "u";
    // Pasted in raw, this would close the Name element early and add an element of its own. Read
    // back, it must be the same string, with "&amp;" still five characters.
    r.name = "</Name><Injected/>&amp;";
    r.responseText = R"({"a":"<b>"})";
    // The second ident holds both kinds of quote, which a single XPath 1.0 string literal cannot.
    // The last two would, if pasted between quotes, turn the comparison of the id into a condition
    // that is true for any account.
    const std::vector<std::string> idents = {R"(a"b)", R"(a'b"c)", R"(x" or "1"="1)", R"(x' or '1'='1)"};
    for (std::size_t i = 0; i < idents.size(); ++i)
        r.serviceAccounts.push_back({idents[i], "c" + std::to_string(i), "s", "l"});
    // The stored s0 is the account that such a condition would hit first. Its ServiceCode must
    // still read "keep" after both merges.
    std::string text = merged("<UserData><SAOList>" + sao("s0", "keep", "keep", "keep") + "</SAOList></UserData>", r);
    // Merging the same accounts again updates each one and adds none.
    for (auto& a : r.serviceAccounts) a.serviceLevel = "again";
    // The second pass has to find each account by the ident the first pass wrote, so escaping and
    // lookup must agree.
    text = merged(text, r);

    XMLParser parser;
    ASSERT_TRUE(parser.initWithXMLString(text)) << text;
    std::string value;
    EXPECT_FALSE(parser.nodeExistsXQuery(L"//Injected"));
    EXPECT_TRUE(parser.stringValueForXQuery(L"UserData/Name", value));
    EXPECT_EQ(value, r.name);
    EXPECT_TRUE(parser.stringValueForXQuery(L"UserData/TEVProfile", value));
    EXPECT_EQ(value, r.responseText);
    EXPECT_TRUE(parser.stringValueForXQuery(L"UserData/SAOList/SAOData[@id=\"s0\"]/ServiceCode", value));
    EXPECT_EQ(value, "keep");
    for (std::size_t i = 0; i < idents.size(); ++i) {
        // Widened byte by byte, which is correct because these idents are plain ASCII.
        std::wstring ident(idents[i].begin(), idents[i].end());
        XMLNodePtr node = parser.getNodeForXQuery(saoDataQuery(ident));
        ASSERT_TRUE(node) << idents[i];
        std::string xml;
        ASSERT_TRUE(parser.getNodeXMLString(node, xml));
        EXPECT_THAT(xml, ::testing::HasSubstr("<ServiceCode>c" + std::to_string(i) + "</ServiceCode>")) << idents[i];
        EXPECT_THAT(xml, ::testing::HasSubstr("<ServiceLevel>again</ServiceLevel>")) << idents[i];
    }
    // s0 and the four accounts, each once.
    std::size_t count = 0;
    // The search finds elements only: a "<" inside a value is written as an entity. With one
    // stored and four added accounts the count is 5, and an account added twice would raise it.
    for (std::size_t at = text.find("<SAOData"); at != std::string::npos; at = text.find("<SAOData", at + 1)) ++count;
    EXPECT_EQ(count, 5u) << text;
}

// Otherwise the stored profile could not be read back, and the next read
// would delete it and sign the user out.
TEST_F(ProfileStore, CharactersXmlCannotCarryAreDroppedFromServerValues) {
    TokenResponseData r;
    r.userId = "u";
    // The literal is split because a hex escape takes in all hex digits that follow: without the
    // break, "\x01" and the letter b would be read as one escape. The two three-byte sequences are
    // UTF-8 for U+FFFF and U+FFFE, which XML 1.0 excludes, while tab and line feed are allowed and
    // stay.
    r.name = "a\x01" "b\xEF\xBF\xBF" "c\xEF\xBF\xBE\t\n";
    r.serviceAccounts = {{"s\x1F", "c\x02", "ok", "ok"}};
    const std::string text = merged("<UserData/>", r);
    XMLParser parser;
    ASSERT_TRUE(parser.initWithXMLString(text)) << text;
    std::string value;
    EXPECT_TRUE(parser.stringValueForXQuery(L"UserData/Name", value));
    EXPECT_EQ(value, "abc\t\n");
    EXPECT_TRUE(parser.stringValueForXQuery(L"UserData/SAOList/SAOData[@id=\"s\"]/ServiceCode", value));
    EXPECT_EQ(value, "c");
    // The ident has to be cleaned before the lookup as well as before writing. Otherwise the
    // answer's "s" with its control character would not match the stored "s", and each merge would
    // add another account.
    EXPECT_EQ(merged(text, r), text);  // the same account again, not a second one
}

// The merge as a query per account and per value would make it: the
// document every merge must give, however it finds the stored accounts.
std::string mergedByQueries(const std::string& stored, const TokenResponseData& record) {
    TEVLibHelper helper;
    XMLParser parser;
    EXPECT_TRUE(parser.initWithXMLString(stored));
    XMLNodePtr root = parser.getRootNode();
    // The rows are written by the same method the merge is tested with, so this reference is
    // independent for the accounts alone.
    EXPECT_TRUE(helper.createUpdateUserProfile(parser, root, record, true));
    XMLNodePtr list = parser.getNodeForXQuery(L"UserData/SAOList");
    // Without a list under a UserData root one is added to the root, whatever the root is called.
    // For a root with another name the query finds nothing even if a list is there.
    if (!list) {
        EXPECT_TRUE(parser.addChildToNode(L"SAOList", L"", root, list));
    }
    for (const SAOData& account : record.serviceAccounts) {
        const std::wstring ident(account.ident.begin(), account.ident.end());
        const std::wstring query = saoDataQuery(ident);
        // Asked again for each account, after the earlier ones were written, so an ident repeated
        // in the answer finds the element its first occurrence made.
        XMLNodePtr found = parser.getNodeForXQuery(query);
        if (!found) {
            XMLNodePtr created;
            EXPECT_TRUE(parser.createNodeWithNameAndValue(L"SAOData", L"", created));
            EXPECT_TRUE(parser.addAttributeToNode(created, L"id", ident));
            for (const auto& [name, value] : {std::pair{"ServiceCode", account.serviceCode},
                                              std::pair{"ServiceStatus", account.serviceStatus},
                                              std::pair{"ServiceLevel", account.serviceLevel}})
                EXPECT_TRUE(parser.addChildToNode(std::string(name), value, created));
            // The element is attached once its id and its three children are in place, at the end
            // of the list, which keeps new accounts in the answer's order.
            EXPECT_TRUE(parser.addChildToNode(created, list));
            continue;
        }
        for (const auto& [name, value] : {std::pair{L"ServiceCode", account.serviceCode},
                                          std::pair{L"ServiceStatus", account.serviceStatus},
                                          std::pair{L"ServiceLevel", account.serviceLevel}}) {
            // The path covers all elements with this ident, not just the one in found. If the
            // ident is stored twice and only the second has a ServiceCode, that one counts as
            // present, while a value missing from both is added to the first.
            const std::wstring sub = query + L"/" + name;
            if (parser.nodeExistsXQuery(sub)) {
                EXPECT_TRUE(parser.setValueForXQuery(sub, value));
            } else {
                EXPECT_TRUE(parser.addChildToNode(name, std::wstring(value.begin(), value.end()), found));
            }
        }
    }
    std::wstring text;
    EXPECT_TRUE(parser.getXMLString(text));
    return std::string(text.begin(), text.end());
}

TEST_F(ProfileStore, AMergeOfManyAccountsGivesTheDocumentOfAQueryPerAccount) {
    // The end is exclusive in both directions and the step may be negative, but not 0. From 297 to
    // -1 in steps of -3 it gives s297, s294 and so on down to s0, 100 accounts.
    const auto accounts = [](const std::string& prefix, int from, int to, int step, const std::string& code) {
        std::vector<SAOData> list;
        for (int i = from; step > 0 ? i < to : i > to; i += step)
            list.push_back({prefix + std::to_string(i), code + std::to_string(i), "status", "level"});
        return list;
    };
    // Stores just the UserID row, so a merge also has to append the other rows behind a long
    // account list.
    const auto storedWith = [](const std::vector<SAOData>& list) {
        std::string xml = "<UserData><UserID>u</UserID><SAOList>";
        for (const SAOData& a : list) xml += sao(a.ident, a.serviceCode, a.serviceStatus, a.serviceLevel);
        return xml + "</SAOList></UserData>";
    };
    const auto answerWith = [](std::vector<SAOData> list) {
        TokenResponseData r;
        r.userId = "u";
        r.serviceAccounts = std::move(list);
        return r;
    };
    const auto join = [](std::vector<SAOData> a, const std::vector<SAOData>& b) {
        a.insert(a.end(), b.begin(), b.end());
        return a;
    };
    // Every third stored account again, backwards, between new ones; the rest no longer in the answer.
    std::vector<SAOData> mixed;
    const auto again = accounts("s", 297, -1, -3, "new-c");
    const auto added = accounts("n", 0, 100, 1, "c");
    // Both lists have 100 entries, so one index serves for both. The result alternates n0, s297,
    // n1, s294 and so on.
    for (std::size_t i = 0; i < added.size(); ++i) {
        mixed.push_back(added[i]);
        mixed.push_back(again[i]);
    }
    // The stored text comes from a merge because sao() does not escape the quotes.
    const std::string quoted = merged("<UserData/>", answerWith({{R"(a"b)", "1", "1", "1"}, {"a'b", "2", "2", "2"}}));
    struct Case {
        const char* name;
        std::string stored;
        TokenResponseData record;
        std::size_t accounts;  // "SAOData" elements in the result
    };
    // The counts follow from the idents. In the first case 300 stored and 100 new accounts give
    // 400, since the other 100 are updates. In the fourth, the two elements without a plain id and
    // the one with an empty id remain and one x is added, which gives 4; the prefixed o:SAOData is
    // not counted. Under the Profile root the query finds nothing, so even the repeated x is added
    // twice.
    const Case cases[] = {
        {"new, existing and absent accounts, the order kept", storedWith(accounts("s", 0, 300, 1, "c")),
         answerWith(mixed), 400},
        {"nothing stored, an ident repeated", "<UserData/>",
         answerWith(join(accounts("a", 0, 300, 1, "c"), accounts("a", 299, 199, -1, "again"))), 300},
        {"an ident stored twice, in two lists, its values where the queries find them",
         R"(<UserData><SAOList><SAOData id="x"><ServiceLevel>1</ServiceLevel></SAOData><SAOData id="y"/></SAOList>)"
         R"(<SAOList><SAOData id="x"><ServiceCode>2</ServiceCode></SAOData><SAOData id="z"/></SAOList></UserData>)",
         answerWith({{"x", "c", "s", "l"}, {"z", "cz", "sz", "lz"}, {"w", "cw", "sw", "lw"},
                     {"w", "cw2", "sw2", "lw2"}, {"y", "cy", "sy", "ly"}}),
         5},
        {"ids in a namespace, on other elements or missing",
         R"(<UserData xmlns:o="urn:o"><SAOList><SAOData o:id="x"/><SAOData/><o:SAOData id="x"/>)"
         R"(<Other id="x"/><SAOData id=""><ServiceCode>kept</ServiceCode></SAOData></SAOList></UserData>)",
         answerWith({{"x", "c", "s", "l"}, {"", "ce", "se", "le"}, {"x", "c2", "s2", "l2"}}), 4},
        {"a root that is no UserData: every account is new", R"(<Profile><SAOList><SAOData id="x"/></SAOList></Profile>)",
         answerWith({{"x", "c", "s", "l"}, {"x", "c2", "s2", "l2"}}), 3},
        {"quotes in idents", quoted,
         answerWith({{R"(a'b"c)", "3", "3", "3"}, {"a'b", "4", "4", "4"}, {R"(a"b)", "5", "5", "5"},
                     {R"(a'b"c)", "6", "6", "6"}}),
         3},
    };
    for (const Case& c : cases) {
        // The local name hides the fixture's method already within its own initializer, hence the
        // explicit this.
        const std::string merged = this->merged(c.stored, c.record);
        EXPECT_EQ(merged, mergedByQueries(c.stored, c.record)) << c.name;
        std::size_t count = 0;
        for (std::size_t at = merged.find("<SAOData"); at != std::string::npos; at = merged.find("<SAOData", at + 1))
            ++count;
        // The count is a check of its own: the comparison above would pass if the merge and the
        // reference made the same mistake.
        EXPECT_EQ(count, c.accounts) << c.name;
    }
    // The first case in full for its first accounts: new ones appended in the
    // answer's order after the stored ones, stored ones updated in place.
    const std::string first = merged(cases[0].stored, cases[0].record);
    // s0 and s3 are in the answer and carry new codes in their old places; s1 and s2 are not and
    // keep theirs.
    EXPECT_NE(first.find(sao("s0", "new-c0", "status", "level") + sao("s1", "c1", "status", "level") +
                         sao("s2", "c2", "status", "level") + sao("s3", "new-c3", "status", "level")),
              std::string::npos);
    // s299 is no multiple of 3 and so keeps its code. n0 and n1 follow it side by side, although
    // s297 stands between them in the answer, because an update adds nothing to the end.
    EXPECT_NE(first.find(sao("s299", "c299", "status", "level") + sao("n0", "c0", "status", "level") +
                         sao("n1", "c1", "status", "level")),
              std::string::npos);
}

// The XML engine's allocations of a node, of which one chosen one fails.
struct FailingNodeAllocation {
    // Static, like the two counters, because libxml2 takes plain function pointers that carry no
    // object. Two of these objects at the same time would share their state.
    static inline xmlMallocFunc realMalloc = nullptr;
    static inline std::atomic<long> made{0};
    static inline std::atomic<long> failing{0};  // 0: none fails
    static void* allocate(size_t size) {
        // A node is recognized by its size alone, and the count goes up only for requests of that
        // size. It is at least 1 when compared, so a failing value of 0 never matches, and after a
        // hit the count has moved on, so one request fails.
        if (size == sizeof(xmlNode) && ++made == failing) return nullptr;
        return realMalloc(size);
    }
    xmlFreeFunc free = nullptr;
    xmlReallocFunc realloc = nullptr;
    xmlStrdupFunc strdup = nullptr;
    FailingNodeAllocation() {
        // This also sets realMalloc, which allocate() needs from the moment it is installed.
        // Memory still comes from the real allocator, so the free and realloc that stay in place
        // fit it.
        xmlMemGet(&free, &realMalloc, &realloc, &strdup);
        xmlMemSetup(free, &allocate, realloc, strdup);
    }
    ~FailingNodeAllocation() { xmlMemSetup(free, realMalloc, realloc, strdup); }
    void failAt(long which) {
        // The count restarts here, so a position is relative to this call and not to the life of
        // the object.
        made = 0;
        failing = which;
    }
};

// A stored account whose update fails on the way: the update step's line for
// the value that failed, then the merge's, and the caller's text as it was.
TEST_F(ProfileStore, AFailedUpdateOfAStoredAccountLogsTheUpdateStepsLine) {
    const std::string stored = "<UserData><SAOList>" + sao("s1", "c1", "a", "g") + "</SAOList></UserData>";
    TokenResponseData r;  // no row with a value: the account's three values are the last new texts
    r.serviceAccounts = {{"s1", "c9", "s9", "l9"}};
    // A first merge sets the engine up and compiles what later ones use.
    std::string text = stored;
    // Without this first run, allocations made just once would be counted in the measuring run and
    // be missing from the later ones, and the positions would no longer fit.
    ASSERT_TRUE(helper_.createUserProfileXML("client", r, text));
    FailingNodeAllocation allocations;
    text = stored;
    allocations.failAt(0);
    ASSERT_TRUE(helper_.createUserProfileXML("client", r, text));
    // The number of node allocations in a merge that succeeds. As the account's values come last,
    // its three highest positions belong to code, status and level.
    const long made = FailingNodeAllocation::made;
    ASSERT_GE(made, 3);
    const char* const stepLines[] = {"Failed in updating service code in SAO object in _updateSAONodeInProfileXML",
                                     "Failed in updating service status in SAO object in _updateSAONodeInProfileXML",
                                     "Failed in creating service level in SAO object in _updateSAONodeInProfileXML"};
    for (long value = 0; value < 3; ++value) {
        SCOPED_TRACE(stepLines[value]);
        auto lines = log();
        text = stored;
        // With 40 allocations, for example, the rounds fail number 38, 39 and 40: the text of the
        // code, of the status and of the level.
        allocations.failAt(made - 2 + value);
        const bool merged = helper_.createUserProfileXML("client", r, text);
        // Switched off before the checks, so that a position the merge never reached cannot make a
        // later allocation fail instead.
        allocations.failAt(0);
        EXPECT_FALSE(merged);
        EXPECT_EQ(text, stored);
        const std::vector<std::string> warnings = lines.newMessages("WARN");
        // Further warnings may come before the three that matter, so the minimum is checked first;
        // without it, stepping back three from the end could leave the vector.
        ASSERT_GE(warnings.size(), 3u);
        EXPECT_THAT(std::vector<std::string>(warnings.end() - 3, warnings.end()),
                    ElementsAre(stepLines[value], "Failed in updating sao node while creating user xml",
                                "Failed in creating/updating sao records of user while creating user xml"));
    }
}

// The update step alone: its checks, and the nodes it is handed (as the
// merge hands it those its index found) taken for the ones its query finds.
TEST_F(ProfileStore, TheUpdateStepChecksWhatItIsGivenAndUpdatesTheNodesFound) {
    // s2 has no children, so an update that lands on it shows as three new ones, while s1 shows
    // changed values.
    const std::string stored =
        "<UserData><SAOList>" + sao("s1", "c1", "a", "g") + "<SAOData id=\"s2\"/></SAOList></UserData>";
    const SAOData account{"s1", "c9", "s9", "l9"};
    struct Case {
        const char* name;
        bool withList;
        std::wstring query;
        // Three situations follow from this: none makes the step run its own query, an id that
        // matches nothing hands over an empty list, and a matching id hands over its nodes.
        std::optional<std::string> handed;  // the id of the nodes handed over, or none
        bool updated;
        std::vector<std::string> warnings;
        std::string expected;
    };
    // The serialized document ends in a line feed that the input text lacks. After a refused
    // update the rest must be unchanged.
    const std::string untouched = stored + "\n";
    // An empty list is not the same as none: with "s9" handed over the step fails although its
    // query would find s1. With "s2" handed over, s2 receives the values although the query names
    // s1.
    const Case cases[] = {
        {"no list", false, saoDataQuery(L"s1"), std::nullopt, false,
         {"Invalid arguments to _updateSAONodeInProfileXML"}, untouched},
        {"no query", true, L"", std::nullopt, false, {"Invalid arguments to _updateSAONodeInProfileXML"}, untouched},
        {"a query that finds nothing", true, saoDataQuery(L"s9"), std::nullopt, false,
         {"Failed in retreiving SAO Node for XQuery in _updateSAONodeInProfileXML"}, untouched},
        {"nothing handed over", true, saoDataQuery(L"s1"), "s9", false,
         {"Failed in retreiving SAO Node for XQuery in _updateSAONodeInProfileXML"}, untouched},
        {"the query's nodes", true, saoDataQuery(L"s1"), std::nullopt, true, {},
         "<UserData><SAOList>" + sao("s1", "c9", "s9", "l9") + "<SAOData id=\"s2\"/></SAOList></UserData>\n"},
        {"the nodes handed over", true, saoDataQuery(L"s1"), "s2", true, {},
         "<UserData><SAOList>" + sao("s1", "c1", "a", "g") + sao("s2", "c9", "s9", "l9") + "</SAOList></UserData>\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        XMLParser parser;
        ASSERT_TRUE(parser.initWithXMLString(stored));
        // A null list stands for the caller that has none; the document itself does contain one,
        // so the refusal comes from the argument.
        const XMLNodePtr list = c.withList ? parser.getNodeForXQuery(L"UserData/SAOList") : nullptr;
        std::vector<XMLNodePtr> handed;
        if (c.handed) handed = parser.getNodesForXQuery(saoDataQuery(std::wstring(c.handed->begin(), c.handed->end())));
        auto lines = log();
        EXPECT_EQ(helper_._updateSAONodeInProfileXML(parser, list, account, c.query, c.handed ? &handed : nullptr),
                  c.updated);
        EXPECT_EQ(lines.newMessages("WARN"), c.warnings);
        std::wstring text;
        ASSERT_TRUE(parser.getXMLString(text));
        EXPECT_EQ(std::string(text.begin(), text.end()), c.expected);
    }
}

TEST_F(ProfileStore, AnIdentWithoutQuotesIsQuotedAsGiven) {
    // Fixes the exact text of the simple form. The tests with quotes in idents check what a query
    // finds, not how it is written.
    EXPECT_EQ(saoDataQuery(L"s-1"), L"UserData/SAOList/SAOData[@id=\"s-1\"]");
}

TEST_F(ProfileStore, StoringMergesIntoTheStoredTextOrStartsAfresh) {
    TokenResponseData second = fullAnswer();
    second.device_token = "dt-2";
    // An answer without accounts leaves the stored ones alone in a merge but gives an empty
    // SAOList in a fresh build, so the two cases can be told apart by their lists.
    second.serviceAccounts.clear();
    std::string kept = kFullProfile;
    // The token occurs once, in row 1, and the new one has the same length of 4. The rest of the
    // stored profile is expected to stay as it is, as the answer repeats its values.
    kept.replace(kept.find("dt-1"), 4, "dt-2");
    struct Case {
        const char* name;
        std::string stored;
        std::vector<std::string> warnings;
        std::string expected;
    };
    // In the second case, the 7 characters of stored text cannot be parsed. That first attempt
    // costs two warnings, and the call still succeeds with a document built from the answer alone.
    const Case cases[] = {
        {"stored profile", kFullProfile,
         {"User profile found with length : " + std::to_string(kFullProfile.size())}, kept},
        {"stored text is no XML", "not xml",
         {"User profile found with length : 7", "Failed in init xml while creating user xml",
          "Failed in creating user data xml while storing user profile details, trying afresh"},
         "<UserData><DeviceToken>dt-2</DeviceToken>" + kFullRows +
             R"(<TEVProfile>{"userId":"user-1"}</TEVProfile><SAOList/></UserData>)" + "\n"},
    };
    for (const Case& c : cases) {
        store(c.stored);
        auto lines = log();
        std::string text;
        EXPECT_EQ(helper_.storeUserProfileDetails("client", second, text), USER_AUTH_SUCCESS) << c.name;
        EXPECT_EQ(text, c.expected) << c.name;
        EXPECT_EQ(lines.newMessages("WARN"), c.warnings) << c.name;
        // Even when the stored text was unusable, the store keeps it: the call hands the new
        // document back and writes nothing.
        EXPECT_EQ(storedProfile(), c.stored) << c.name;
    }
}

TEST_F(ProfileStore, StoringNeedsAClientIdAUserIdAndADeviceToken) {
    // Both start from a complete answer and lose one field, so the refusal can be due to that
    // field alone.
    TokenResponseData noUser = fullAnswer(), noToken = fullAnswer();
    noUser.userId.clear();
    noToken.device_token.clear();
    struct Case {
        std::string clientId;
        TokenResponseData record;
        const char* warning;
    };
    const Case cases[] = {
        {"", fullAnswer(), "Invalid arguments while storing user profile details"},
        {"client", noUser, "UserID or DeviceToken is empty while storing user profile details"},
        {"client", noToken, "UserID or DeviceToken is empty while storing user profile details"},
    };
    for (const Case& c : cases) {
        auto lines = log();
        std::string text = "untouched";
        EXPECT_EQ(helper_.storeUserProfileDetails(c.clientId, c.record, text), TEV_ERROR_FAILURE);
        // On refusal the output is left as it was, not emptied. The single warning also shows that
        // the arguments are checked before the lookup, which would log whether a profile was
        // found.
        EXPECT_EQ(text, "untouched");
        EXPECT_THAT(lines.newMessages("WARN"), ElementsAre(c.warning));
    }
}

TEST_F(ProfileStore, ThePreparedFormIsMarkedDefaultAndHasNoDeviceToken) {
    // The second document has no device token to remove, and that is no error. Unlike the merged
    // documents, the expected texts have no line feed at the end.
    const std::pair<std::string, std::string> cases[] = {
        {kStored, R"(<UserData default="true"><UserID>user-1</UserID><SAOList>)" + sao("s1", "c1", "active", "gold") +
                      "</SAOList></UserData>"},
        {"<UserData><UserID>u</UserID></UserData>", R"(<UserData default="true"><UserID>u</UserID></UserData>)"},
    };
    for (const auto& [in, out] : cases) {
        std::string text = in;
        EXPECT_TRUE(helper_.prepareUserData("client", text));
        EXPECT_EQ(text, out);
    }
    std::string empty;
    auto lines = log();
    EXPECT_FALSE(helper_.prepareUserData("client", empty));
    EXPECT_THAT(lines.newMessages("WARN"), ElementsAre("Invalid arguments to prepareUserData"));
}

// The three readers against each state of the store.
TEST_F(ProfileStore, TheReadersByStateOfTheStore) {
    struct Case {
        const char* name;
        std::optional<std::string> stored;  // none: no principal either
        int accountsStatus;
        std::string accounts;
        int defaultStatus;
        std::string defaultUser;
        bool profileRead;
        std::string profileData;
        std::vector<std::string> profileDataWarnings;
        bool keptAfterProfileRead;
    };
    // Expected after the warning about the missing profile: the read then goes on to a step that
    // needs the principal, and fails there because the store is empty.
    const std::string noPrincipal =
        "Failed to fetch principal from secure strore in ExchangeDevTokenAndGenerateProfileXML";
    // The readers give different views of one document. The records keep the account list and mark
    // the user as default, the profile data drops both token and accounts, and the default user is
    // the UserID text alone. A missing user id is an error for that last reader only, and text
    // that is no XML makes the three fail with their own codes.
    const Case cases[] = {
        {"stored profile", kStored, USER_AUTH_SUCCESS,
         R"(<UserAccounts><UserData default="true"><UserID>user-1</UserID><SAOList>)" +
             sao("s1", "c1", "active", "gold") + "</SAOList></UserData></UserAccounts>",
         USER_AUTH_SUCCESS, "user-1", true, "<UserData><UserID>user-1</UserID></UserData>", {}, true},
        {"profile without user id", "<UserData><DeviceToken>d</DeviceToken><Name>n</Name></UserData>",
         USER_AUTH_SUCCESS,
         R"(<UserAccounts><UserData default="true"><Name>n</Name></UserData></UserAccounts>)",
         TEV_ERROR_DEVICE_TOKEN_NOT_PRESENT, "", true, "<UserData><Name>n</Name></UserData>", {}, true},
        {"profile is no XML", "not xml", TEV_ERROR_FAILURE, "", TEV_ERROR_IN_READ_USER_DATA, "", false, "", {},
         false},
        {"no profile and no principal", std::nullopt, TEV_ERROR_IN_FETCH_USER_ACCOUNTS, "", TEV_ERROR_FAILURE, "",
         false, "",
         {"Failedto fetch user profile data from local store in fetchUserProfileDataFromLocalStore", noPrincipal},
         false},
    };
    const TEVRef ref = 0x5eed;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.stored) store(*c.stored);
        else asynctest::clearStore();
        const std::optional<std::string> before = storedProfile();
        char* buffer = nullptr;
        EXPECT_EQ(helper_.createUserDataRecords("client", "", &buffer), c.accountsStatus);
        // A null buffer counts as an empty text, so the failing cases can share the comparison
        // with the succeeding ones.
        EXPECT_EQ(buffer ? std::string(buffer) : std::string(), c.accounts);
        // The buffer belongs to the caller after the call, so each round gives it back before the
        // next one.
        freeReturnedBuffer(&buffer);

        std::string user;
        EXPECT_EQ(helper_.fetchDefaultUserGUIDForClientID("client", user, ref), c.defaultStatus);
        EXPECT_EQ(user, c.defaultUser);
        EXPECT_EQ(storedProfile(), before);  // neither of them deletes anything

        auto lines = log();
        std::string data;
        // This reader has to come last: it deletes a profile that is no XML, and the other two
        // would then find nothing.
        EXPECT_EQ(helper_.fetchUserProfileDataFromLocalStore("user-1", data, ref), c.profileRead);
        // After a failure the content of data is not fixed by this test, so it is compared on
        // success alone.
        if (c.profileRead) {
            EXPECT_EQ(data, c.profileData);
        }
        EXPECT_EQ(lines.newMessages("WARN"), c.profileDataWarnings);
        EXPECT_EQ(storedProfile().has_value(), c.keptAfterProfileRead);
        // The principal survives in each case that had one, even where the unreadable profile
        // beside it was deleted.
        EXPECT_EQ(principalStored(), c.stored.has_value());
    }
}

TEST_F(ProfileStore, ReaderArgumentsAreChecked) {
    auto lines = log();
    char* buffer = nullptr;
    std::string text;
    EXPECT_EQ(helper_.createUserDataRecords("", "", &buffer), TEV_ERROR_FAILURE);
    // A null output pointer is refused with the same message as an empty client id, which is why
    // that message is expected twice below.
    EXPECT_EQ(helper_.createUserDataRecords("client", "", nullptr), TEV_ERROR_FAILURE);
    EXPECT_EQ(helper_.fetchDefaultUserGUIDForClientID("", text, 1), TEV_ERROR_FAILURE);
    EXPECT_FALSE(helper_.fetchUserProfileDataFromLocalStore("", text, 1));
    EXPECT_EQ(helper_.removeUserDataFromLocalStore("", token_), TEV_ERROR_FAILURE);
    EXPECT_EQ(buffer, nullptr);
    // One cursor spans the five calls, so the messages must appear in the order of the calls, one
    // for each.
    EXPECT_THAT(lines.newMessages("WARN"),
                ElementsAre("Invalid service in createUserDataRecords", "Invalid service in createUserDataRecords",
                            "Invalid arguments while processing fetchDefaultUserGUIDForClientID",
                            "invalid userGuid to fetchUserProfileDataFromLocalStore",
                            "Invalid arguments while processing removeUserDataFromLocalStore"));
}

TEST_F(ProfileStore, AProfileThatIsNoXmlIsDeletedOnReadAndTheHelperSignsOut) {
    store("not xml");
    const auto helper = vorutest::installHelper(vorutest::wqnFolder());
    auto lines = log();
    std::string data;
    EXPECT_FALSE(helper_.fetchUserProfileDataFromLocalStore("user-1", data, 1));
    EXPECT_EQ(storedProfile(), std::nullopt);
    // Just the profile is removed by the read. The sign-out is left to the helper, which is told
    // through its arguments.
    EXPECT_TRUE(principalStored());
    // The helper is started by the read and reports on its own, so its record has to be waited for
    // before its arguments can be checked.
    const auto record = vorutest::waitForRecord(helper);
    ASSERT_TRUE(record);
    ASSERT_EQ(record->args.size(), 3u);
    EXPECT_EQ(record->args[1], "--signout");
    EXPECT_THAT(lines.newMessages("WARN"), IsEmpty());
}

TEST_F(ProfileStore, RemovalAfterARevocation) {
    struct Case {
        const char* name;
        std::optional<std::string> profile;
        std::string token;
        bool principalKept;
    };
    // The profile goes whichever token is passed. The principal goes when the token is the stored
    // one, so a revocation of some other device token does not take away the one in use.
    const Case cases[] = {
        {"another device token", kStored, asynctest::deviceToken("someone-else"), true},
        {"the stored device token", kStored, token_, false},
        // Nothing left to delete does not keep a revoked device token stored.
        {"no profile stored", std::nullopt, token_, false},
    };
    for (const Case& c : cases) {
        store(c.profile);
        auto lines = log();
        EXPECT_EQ(helper_.removeUserDataFromLocalStore("user-1", c.token), USER_AUTH_SUCCESS) << c.name;
        EXPECT_EQ(storedProfile(), std::nullopt) << c.name;
        EXPECT_EQ(principalStored(), c.principalKept) << c.name;
        // Removing what is not there is not worth a warning either, as the last case shows.
        EXPECT_THAT(lines.newMessages("WARN"), IsEmpty()) << c.name;
    }
}

TEST_F(ProfileStore, RemovalWithAnotherTokenStillTellsTheHelperToSignOut) {
    store(kStored);
    const auto helper = vorutest::installHelper(vorutest::wqnFolder());
    // The token does not match, so the principal stays, yet the profile is deleted and the helper
    // is still started with the sign-out argument. The token comparison therefore must not guard
    // the start of the helper.
    EXPECT_EQ(helper_.removeUserDataFromLocalStore("user-1", "other-token"), USER_AUTH_SUCCESS);
    const auto record = vorutest::waitForRecord(helper);
    ASSERT_TRUE(record);
    ASSERT_EQ(record->args.size(), 3u);
    EXPECT_EQ(record->args[1], "--signout");
    EXPECT_TRUE(principalStored());
}

}  // namespace
