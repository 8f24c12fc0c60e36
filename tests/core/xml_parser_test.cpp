/*
 * Exercises XMLParser, which holds one document and reads, changes and writes it through XPath
 * queries and node handles. A load must succeed before the other operations work, and a failed
 * load leaves the earlier document in place. Failures are reported by a false or null result with
 * the output untouched, and in many cases by a log line whose level and text the tests compare.
 * Log checks create a cursor just before the calls they watch, so earlier lines do not count. Wide
 * and UTF-8 overloads are held to the same results.
 */
#include "core/xml_parser.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "core/legacy_utilities.h"
#include "logging/legacy_logger.h"
#include "platform/paths.h"
#include "support/log_reader.h"
#include "support/test_root.h"

namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::MatchesRegex;
using ::testing::Not;
using ::testing::StartsWith;

// Two SAOData elements that differ by id let the tests tell a query with a predicate from one that
// just takes the first match. The empty Name is there to be told apart from a missing element.
const std::wstring kProfile =
    L"<UserData><DeviceToken>dt</DeviceToken><UserID>u1</UserID><Name></Name>"
    L"<SAOList>"
    L"<SAOData id=\"id-1\"><ServiceCode>c1</ServiceCode><ServiceStatus>s1</ServiceStatus></SAOData>"
    L"<SAOData id=\"id-2\"><ServiceCode>c2</ServiceCode><ServiceStatus>s2</ServiceStatus></SAOData>"
    L"</SAOList></UserData>";

// DEBUG lines are written only when a marker file is present at initialize().
class XMLParserTest : public ::testing::Test {
protected:
    // The file must be there before initialize() looks for it, or the checks on DEBUG lines find
    // nothing. TearDown removes it, so each test has to do both again.
    void SetUp() override {
        testsupport::writeFile(marker_, "");
        Logger::getInstance().initialize();
    }
    void TearDown() override { std::filesystem::remove(marker_); }

    // Loads kProfile, failing the test when it does not load.
    void loadProfile() { ASSERT_TRUE(parser_.initWithXMLString(kProfile)); }
    // A failed read marks the test as failed but does not stop it; the caller then compares
    // against empty text.
    std::wstring document() const {
        std::wstring text;
        EXPECT_TRUE(parser_.getXMLString(text));
        return text;
    }
    // The marker stays when the query finds nothing, as a miss leaves the output alone. An element
    // that exists but is empty gives L"" instead, so the two cases can be told apart.
    std::wstring valueOf(const std::wstring& query) const {
        std::wstring value = L"<none>";
        parser_.stringValueForXQuery(query, value);
        return value;
    }

    std::filesystem::path marker_ = platform::tempFolder() / "Zolan.debug";
    XMLParser parser_;
};

TEST_F(XMLParserTest, FailedLoadsKeepTheEarlierDocumentAndLogNothing) {
    loadProfile();
    // Each text breaks well-formedness in its own way: no content, no markup, an open element,
    // mismatched tags, an undeclared prefix, and two roots.
    for (const char* text : {"", "   ", "not xml", "<UserData>", "<a></b>", "<p:a/>", "<a/><b/>"}) {
        SCOPED_TRACE(text);
        testsupport::LogCursor log;
        EXPECT_FALSE(parser_.initWithXMLString(std::string(text)));
        // Widening byte by byte is enough here because the texts are plain ASCII.
        EXPECT_FALSE(parser_.initWithXMLString(std::wstring(text, text + std::char_traits<char>::length(text))));
        // The profile is still readable after each failure, so a new document takes over only once
        // it has parsed completely.
        EXPECT_EQ(valueOf(L"UserData/UserID"), L"u1");
        EXPECT_THAT(log.newMessages(), IsEmpty());
    }
    // A successful load replaces the document as a whole; nothing of the profile remains to be
    // found.
    EXPECT_TRUE(parser_.initWithXMLString(std::string("<kfaArgs><locale>de_DE</locale></kfaArgs>")));
    EXPECT_FALSE(parser_.nodeExistsXQuery(L"UserData/UserID"));
    EXPECT_EQ(valueOf(L"//kfaArgs/locale"), L"de_DE");
}

TEST_F(XMLParserTest, QueriesThatMissLeaveTheOutputUnchanged) {
    ASSERT_TRUE(parser_.initWithXMLString(std::wstring(L"<kfaArgs><endPoint>h</endPoint><locale/></kfaArgs>")));
    std::wstring wide = L"keep";
    std::string utf8 = "keep";
    // An element without text is a hit: the result is true and the output becomes empty. With the
    // element gone, below, the result is false and "keep" survives.
    EXPECT_TRUE(parser_.stringValueForXQuery(L"//kfaArgs/locale", wide));
    EXPECT_TRUE(parser_.stringValueForXQuery(L"//kfaArgs/locale", utf8));
    EXPECT_EQ(wide, L"");
    EXPECT_EQ(utf8, "");

    ASSERT_TRUE(parser_.initWithXMLString(std::wstring(L"<kfaArgs><endPoint>h</endPoint></kfaArgs>")));
    wide = L"keep";
    utf8 = "keep";
    testsupport::LogCursor log;
    EXPECT_FALSE(parser_.stringValueForXQuery(L"//kfaArgs/locale", wide));
    EXPECT_FALSE(parser_.stringValueForXQuery(L"//kfaArgs/locale", utf8));
    EXPECT_EQ(wide, L"keep");
    EXPECT_EQ(utf8, "keep");
    EXPECT_FALSE(parser_.nodeExistsXQuery(L"//kfaArgs/locale"));
    EXPECT_EQ(parser_.getNodeForXQuery(L"//kfaArgs/locale"), nullptr);
    // A miss is an ordinary answer and writes no log line, in contrast to a query the engine
    // rejects.
    EXPECT_THAT(log.newMessages(), IsEmpty());
    EXPECT_EQ(valueOf(L"//kfaArgs/endPoint"), L"h");
}

TEST_F(XMLParserTest, ReadsTheConcatenatedTextOfTheFirstMatch) {
    ASSERT_TRUE(parser_.initWithXMLString(std::wstring(L"<r><a>x<b>y</b>z</a><a>second</a></r>")));
    // Text is gathered from the element and everything below it in document order: "x", then "y"
    // from the child, then "z". The second <a> matches too but is not read.
    EXPECT_EQ(valueOf(L"r/a"), L"xyz");
    EXPECT_EQ(valueOf(L"//b"), L"y");
    EXPECT_EQ(valueOf(L"r"), L"xyzsecond");
}

TEST_F(XMLParserTest, QueriesReadTheProfileForms) {
    loadProfile();
    struct Case {
        std::wstring query;
        std::wstring value;
    } cases[] = {
        {L"UserData/UserID", L"u1"},
        {L"UserData/Name", L""},
        {L"UserData/SAOList/SAOData[@id=\"id-2\"]/ServiceCode", L"c2"},
        {L"UserData/SAOList/SAOData[@id=\"id-1\"]/ServiceStatus", L"s1"},
        {L"UserData/SAOList/SAOData[@id=\"id-3\"]/ServiceCode", L"<none>"},
        {L"UserData/SAOList/SAOData[@id=\"id\"]", L"<none>"},  // exact match only
        {L"UserID", L"<none>"},                                // relative to the document node
        {L"/UserData/DeviceToken", L"dt"},
    };
    // The queries are ASCII, so copying them character by character gives a readable failure
    // message.
    for (const auto& c : cases) EXPECT_EQ(valueOf(c.query), c.value) << std::string(c.query.begin(), c.query.end());

    // Writing follows the same predicates as reading, so only the element with the matching id
    // changes.
    EXPECT_TRUE(parser_.setValueForXQuery(L"UserData/SAOList/SAOData[@id=\"id-2\"]/ServiceCode", L"new"));
    EXPECT_EQ(valueOf(L"UserData/SAOList/SAOData[@id=\"id-2\"]/ServiceCode"), L"new");
    EXPECT_EQ(valueOf(L"UserData/SAOList/SAOData[@id=\"id-1\"]/ServiceCode"), L"c1");
}

TEST_F(XMLParserTest, SetValueChangesOnlyTheFirstMatchAndNeverCreatesANode) {
    ASSERT_TRUE(parser_.initWithXMLString(std::wstring(L"<r><a>one</a><a>two<b>child</b></a></r>")));
    // The value is stored as plain text. "<" and "&" are escaped when the document is written,
    // while double quotes in element text stay as they are.
    EXPECT_TRUE(parser_.setValueForXQuery(L"r/a", L"1 < 2 & \"3\""));
    EXPECT_EQ(document(), L"<r><a>1 &lt; 2 &amp; \"3\"</a><a>two<b>child</b></a></r>\n");
    // Setting a value replaces all content, child elements included: the second <a> loses both
    // "two" and <b> and is written as an empty element.
    EXPECT_TRUE(parser_.setValueForXQuery(L"r/a[2]", L""));
    EXPECT_EQ(document(), L"<r><a>1 &lt; 2 &amp; \"3\"</a><a/></r>\n");

    const std::wstring before = document();
    testsupport::LogCursor log;
    // A query without a match fails; it does not build the missing path. Both overloads write one
    // DEBUG line each, which is why two are expected.
    EXPECT_FALSE(parser_.setValueForXQuery(L"r/missing", L"x"));
    EXPECT_FALSE(parser_.setValueForXQuery(L"r/missing", std::string("x")));
    EXPECT_EQ(document(), before);
    EXPECT_THAT(log.newMessages("DEBUG"), ElementsAre(" setValueForXQuery... Node does not exists",
                                                      " setValueForXQuery... Node does not exists"));
}

TEST_F(XMLParserTest, AddAttributeAddsOrReplaces) {
    loadProfile();
    XMLNodePtr root = parser_.getRootNode();
    ASSERT_NE(root, nullptr);
    EXPECT_TRUE(parser_.addAttributeToNode(root, L"default", L"false"));
    // The second call finds the attribute already there and changes its value; adding it again
    // would give an element with two attributes of one name, which XML forbids.
    EXPECT_TRUE(parser_.addAttributeToNode(root, L"default", L"true"));
    std::string text;
    ASSERT_TRUE(parser_.getNodeXMLString(root, text));
    EXPECT_THAT(text, StartsWith("<UserData default=\"true\"><DeviceToken>"));

    XMLNodePtr sao = parser_.getNodeForXQuery(L"UserData/SAOList/SAOData[@id=\"id-1\"]");
    ASSERT_NE(sao, nullptr);
    // The value is passed unescaped. The next query can find it only if it was stored literally,
    // and it uses single quotes because the value contains a double one.
    EXPECT_TRUE(parser_.addAttributeToNode(sao, L"id", L"a\"b<c&d"));
    EXPECT_EQ(valueOf(L"UserData/SAOList/SAOData[@id='a\"b<c&d']/ServiceCode"), L"c1");
    // The old id no longer matches, so the value was replaced and not kept beside the new one.
    EXPECT_FALSE(parser_.nodeExistsXQuery(L"UserData/SAOList/SAOData[@id=\"id-1\"]"));

    testsupport::LogCursor log;
    // An attribute name may not start with a digit or contain a space. This and the missing node
    // each log one ERROR line, whose number may vary.
    EXPECT_FALSE(parser_.addAttributeToNode(root, L"1 bad", L"v"));
    EXPECT_FALSE(parser_.addAttributeToNode(nullptr, L"id", L"v"));
    EXPECT_THAT(log.newMessages("ERROR"), ElementsAre(MatchesRegex("Failed to add Attribute to XML error :[0-9]+"),
                                                      MatchesRegex("Failed to add Attribute to XML error :[0-9]+")));
}

TEST_F(XMLParserTest, CreatesAppendsAndDeletesElements) {
    ASSERT_TRUE(parser_.initWithXMLString(std::wstring(L"<TEVLibData/>")));
    XMLNodePtr root = parser_.getRootNode();

    XMLNodePtr detached;
    // Makes an element without a place in the tree. It stays out of queries until it is appended,
    // and has no parent from which it could be deleted.
    ASSERT_TRUE(parser_.createNodeWithNameAndValue(L"SAOData", L"", detached));
    EXPECT_FALSE(parser_.nodeExistsXQuery(L"//SAOData"));  // not in the tree until appended
    EXPECT_FALSE(parser_.deleteNode(detached));            // no parent

    XMLNodePtr response;
    // This form also hands back the new element, so that children can be added below it in the
    // next calls.
    ASSERT_TRUE(parser_.addChildToNode(L"response", L"", root, response));
    EXPECT_TRUE(parser_.addChildToNode(L"responseStatus", L"USER_AUTH_SUCCESS", response));
    EXPECT_TRUE(parser_.addChildToNode(std::string("responseData"), std::string("{}"), response));
    // An empty value leaves no text behind, so the element is written as <Empty/>.
    EXPECT_TRUE(parser_.addChildToNode(L"Empty", L"", response));
    // Appending puts the element after the existing children, so SAOData follows response although
    // it was made first.
    EXPECT_TRUE(parser_.addChildToNode(detached, root));
    EXPECT_EQ(valueOf(L"TEVLibData/response/responseStatus"), L"USER_AUTH_SUCCESS");
    EXPECT_EQ(document(),
              L"<TEVLibData><response><responseStatus>USER_AUTH_SUCCESS</responseStatus>"
              L"<responseData>{}</responseData><Empty/></response><SAOData/></TEVLibData>\n");

    XMLNodePtr status = parser_.getNodeForXQuery(L"TEVLibData/response/responseStatus");
    // Deleting only takes the element out of the tree. The handle keeps it alive, so it can still
    // be written out or inserted again.
    ASSERT_TRUE(parser_.deleteNode(status));
    EXPECT_FALSE(parser_.nodeExistsXQuery(L"TEVLibData/response/responseStatus"));
    EXPECT_FALSE(parser_.deleteNode(status));  // already detached
    std::wstring removed;
    EXPECT_TRUE(parser_.getXMLStringOfNode(status, removed));  // the handle stays usable
    EXPECT_EQ(removed, L"<responseStatus>USER_AUTH_SUCCESS</responseStatus>");

    // A removed element can go back into the tree; an element cannot go below itself.
    EXPECT_TRUE(parser_.addChildToNode(status, detached));
    EXPECT_EQ(valueOf(L"TEVLibData/SAOData/responseStatus"), L"USER_AUTH_SUCCESS");
    testsupport::LogCursor log;
    // The status element now sits below root through SAOData, so putting root below it would close
    // a loop. The call is refused with a WARN line.
    EXPECT_FALSE(parser_.addChildToNode(root, status));
    EXPECT_THAT(log.newMessages("WARN"),
                ElementsAre(MatchesRegex("Caught exception in \\.\\.\\. addChildToNode\\. com error:80004005  "
                                         "system error:[0-9]+")));
}

TEST_F(XMLParserTest, SerialisesNodesAndDocuments) {
    ASSERT_TRUE(parser_.initWithXMLString(std::wstring(L"<VORUInfo/>")));
    XMLNodePtr root = parser_.getRootNode();
    XMLNodePtr profile;
    ASSERT_TRUE(parser_.addChildToNode(L"source", L"TEVLib", root));
    ASSERT_TRUE(parser_.addChildToNode(L"profileinfo", L"", root, profile));
    // Markup given as a value stays text. It is escaped on writing and does not become a child
    // element.
    ASSERT_TRUE(parser_.addChildToNode(L"userprofile", L"<UserData a=\"1\"/>", profile));
    ASSERT_TRUE(parser_.addAttributeToNode(profile, L"kind", L"x&y"));

    const std::wstring element = L"<profileinfo kind=\"x&amp;y\"><userprofile>&lt;UserData a=\"1\"/&gt;</userprofile>"
                                 L"</profileinfo>";
    std::wstring wide;
    std::string utf8;
    ASSERT_TRUE(parser_.getXMLStringOfNode(profile, wide));
    ASSERT_TRUE(parser_.getNodeXMLString(profile, utf8));
    EXPECT_EQ(wide, element);
    // The expected text is ASCII, so each wide character maps to one byte and the same constant
    // serves both forms.
    EXPECT_EQ(utf8, std::string(element.begin(), element.end()));
    // No declaration when the source had none.
    EXPECT_EQ(document(), L"<VORUInfo><source>TEVLib</source>" + element + L"</VORUInfo>\n");

    // A stored text loads back to the same values.
    XMLParser reloaded;
    // Loading undoes the escaping: &lt; and &gt; come back as the characters that were stored.
    ASSERT_TRUE(reloaded.initWithXMLString(document()));
    std::wstring value;
    ASSERT_TRUE(reloaded.stringValueForXQuery(L"VORUInfo/profileinfo/userprofile", value));
    EXPECT_EQ(value, L"<UserData a=\"1\"/>");

    // A declaration is kept without its encoding; blank text between elements is dropped.
    ASSERT_TRUE(parser_.initWithXMLString(
        std::wstring(L"<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<UserData>\n  <UserID>u</UserID>\n</UserData>")));
    // The newline after the declaration and the one at the end belong to writing the whole
    // document; the blanks between the elements are gone.
    EXPECT_EQ(document(), L"<?xml version=\"1.0\"?>\n<UserData><UserID>u</UserID></UserData>\n");
}

TEST_F(XMLParserTest, NonAsciiTextRoundTripsThroughTheUtf8Forms) {
    // Covers UTF-8 sequences of two, three and four bytes. The literals are split before "e",
    // which would otherwise be read as part of the hex escape.
    const std::string text = "Gr\xC3\xBC\xC3\x9F" "e \xE6\x9D\xB1\xE4\xBA\xAC \xF0\x9F\x98\x80";  // Grüße 東京 😀
    const std::string name = "Stra\xC3\x9F" "e";
    // The declared encoding is not what the text is in; it is ignored.
    ASSERT_TRUE(parser_.initWithXMLString("<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><r><v>" + text +
                                          "</v></r>"));
    std::string out;
    ASSERT_TRUE(parser_.stringValueForXQuery(L"r/v", out));
    EXPECT_EQ(out, text);
    std::wstring wide;
    ASSERT_TRUE(parser_.stringValueForXQuery(L"r/v", wide));
    // Had the bytes been read in the declared encoding, each of them would have become a character
    // of its own.
    EXPECT_EQ(wide, L"Gr\u00FC\u00DFe \u6771\u4EAC \U0001F600");

    ASSERT_TRUE(parser_.setValueForXQuery(L"r/v", text + "!"));
    // Element names may hold non-ASCII letters too, and the query for the name below has to find
    // it in its wide form.
    ASSERT_TRUE(parser_.addChildToNode(name, text, parser_.getRootNode()));
    std::string xml;
    ASSERT_TRUE(parser_.getNodeXMLString(parser_.getRootNode(), xml));
    // Written as the characters themselves, not as character references.
    EXPECT_EQ(xml, "<r><v>" + text + "!</v><" + name + ">" + text + "</" + name + "></r>");
    ASSERT_TRUE(parser_.stringValueForXQuery(L"r/Stra\u00DFe", out));
    EXPECT_EQ(out, text);

    // Ill-formed UTF-8 is kept with U+FFFD in place of the bad sequence.
    testsupport::LogCursor log;
    // In UTF-8, E9 opens a three-byte sequence that never arrives here. It is replaced by U+FFFD,
    // which is EF BF BD, on setting, on adding and on loading alike.
    const std::string illFormed = "Caf\xE9";
    const std::string replaced = "Caf\xEF\xBF\xBD";
    ASSERT_TRUE(parser_.setValueForXQuery(L"r/v", illFormed));
    ASSERT_TRUE(parser_.stringValueForXQuery(L"r/v", out));
    EXPECT_EQ(out, replaced);
    ASSERT_TRUE(parser_.addChildToNode("w", illFormed, parser_.getRootNode()));
    ASSERT_TRUE(parser_.stringValueForXQuery(L"r/w", out));
    EXPECT_EQ(out, replaced);
    // A whole document with a bad sequence still loads, so the replacement has to happen before
    // the XML library sees the text; its parser would refuse ill-formed UTF-8.
    ASSERT_TRUE(parser_.initWithXMLString("<r>" + illFormed + "</r>"));
    ASSERT_TRUE(parser_.stringValueForXQuery(L"r", out));
    EXPECT_EQ(out, replaced);
    EXPECT_TRUE(log.newMessages("ERROR").empty());
}

// The UTF-8 forms give what the trip through wide text gives: a text ends at
// its first NUL, an ill-formed sequence becomes U+FFFD, and the UTF-8 form of
// the document is the wide form's text in UTF-8.
TEST_F(XMLParserTest, TheUtf8FormsGiveWhatTheTripThroughWideTextGives) {
    // Adding the NUL as a character keeps it and what follows in the string; a single literal with
    // a NUL would end there when turned into a std::string.
    const auto withNul = [](const char* before, const char* after) {
        return std::string(before) + '\0' + after;
    };
    // Loads only because the text is cut at the NUL: "not xml" after the root element would make
    // the document ill-formed.
    ASSERT_TRUE(parser_.initWithXMLString(withNul("<r><v>old</v></r>", "not xml")));
    XMLNodePtr root = parser_.getRootNode();
    ASSERT_TRUE(parser_.setValueForXQuery(L"r/v", withNul("kept", "dropped")));
    ASSERT_TRUE(parser_.addChildToNode(std::string("w"), withNul("x", "y"), root));
    // Names are cut as well: the element is called "n", not "name".
    ASSERT_TRUE(parser_.addChildToNode(withNul("n", "ame"), std::string("z"), root));
    ASSERT_TRUE(parser_.addChildToNode(std::string("\xC3\x84"), std::string("named"), root));
    XMLNodePtr v = parser_.getNodeForXQuery(L"r/v");
    // Overwrites the "kept" set through the query a few lines above, so the expected text shows
    // only "node".
    ASSERT_TRUE(parser_.setValueOfNode(v, withNul("node", "dropped")));
    XMLNodePtr u;
    ASSERT_TRUE(parser_.addChildToNode(L"u", L"", root, u));
    // The sequence breaks off at the end of the text, and still one U+FFFD is written for it.
    ASSERT_TRUE(parser_.setValueOfNode(u, "bad\xC3"));

    const std::string expected =
        "<r><v>node</v><w>x</w><n>z</n><\xC3\x84>named</\xC3\x84><u>bad\xEF\xBF\xBD</u></r>";
    std::string utf8;
    ASSERT_TRUE(parser_.getNodeXMLString(root, utf8));
    EXPECT_EQ(utf8, expected);
    ASSERT_TRUE(parser_.getXMLString(utf8));
    // The text of a whole document ends with a newline, the text of a single node does not.
    EXPECT_EQ(utf8, expected + "\n");
    std::string fromWide;
    ASSERT_TRUE(utilWideToUtf8(document().c_str(), fromWide));
    EXPECT_EQ(utf8, fromWide);

    // Never loaded, so reading it fails, keeps the output and writes one DEBUG line.
    XMLParser empty;
    testsupport::LogCursor log;
    EXPECT_FALSE(empty.getXMLString(utf8));
    EXPECT_EQ(utf8, expected + "\n");
    EXPECT_THAT(log.newMessages("DEBUG"), ElementsAre("getXMLString ... XMLParser not Initialized ..."));
}

TEST_F(XMLParserTest, RejectedQueriesAndNamesAreLoggedAndFail) {
    loadProfile();
    testsupport::LogCursor log;
    std::wstring value = L"keep";
    // The open bracket makes this an invalid query. It returns false as a miss does, but a WARN
    // line is written.
    EXPECT_FALSE(parser_.nodeExistsXQuery(L"UserData/["));
    // This query is valid but yields a number and not nodes, so it fails. Its log line names
    // nodeExistsXQuery, as the existence check runs first and rejects it.
    EXPECT_FALSE(parser_.stringValueForXQuery(L"count(//SAOData)", value));
    EXPECT_EQ(value, L"keep");
    EXPECT_FALSE(parser_.setValueForXQuery(L"UserData/[", L"x"));
    XMLNodePtr node;
    // A name may not start with a digit; the handle stays null when no node was made.
    EXPECT_FALSE(parser_.createNodeWithNameAndValue(L"1bad", L"x", node));
    EXPECT_EQ(node, nullptr);
    EXPECT_FALSE(parser_.addChildToNode(L"", L"x", parser_.getRootNode(), node));
    const std::string tail = " com error:80004005  system error:[0-9]+";
    // One line for each of the five failing calls, in call order. The com error is the same in
    // them all, while the system error may be any number.
    EXPECT_THAT(log.newMessages("WARN"),
                ElementsAre(MatchesRegex("Caught exception in \\.\\.\\. nodeExistsXQuery\\." + tail),
                            MatchesRegex("Caught exception in \\.\\.\\. nodeExistsXQuery\\." + tail),
                            MatchesRegex("Caught exception in \\.\\.\\. setValueForXQuery\\." + tail),
                            MatchesRegex("Caught exception in \\.\\.\\. createNodeWithNameAndValue\\." + tail),
                            MatchesRegex("Caught exception in \\.\\.\\. addChildToNode\\." + tail)));
    EXPECT_EQ(valueOf(L"UserData/UserID"), L"u1");
}

TEST_F(XMLParserTest, OperationsWithoutADocumentLogTheirLines) {
    XMLParser other;
    // A usable node from another parser gets past the null checks, so the calls below reach the
    // check for a missing document.
    ASSERT_TRUE(other.initWithXMLString(std::wstring(L"<r><a/></r>")));
    XMLNodePtr foreign = other.getNodeForXQuery(L"r/a");
    ASSERT_NE(foreign, nullptr);

    std::wstring wide = L"keep";
    std::string utf8 = "keep";
    XMLNodePtr out;
    // A line may name another method than the one called: creating a node is logged as
    // getRootNode, and getNodeXMLString as getXMLStringOfNode. The texts are compared as they are,
    // so renaming one of them breaks this table.
    struct Case {
        const char* debugLine;  // a regular expression
        std::function<bool()> call;
    } cases[] = {
        {"stringValueForXQuery \\.\\.\\. XMLParser not Initialized \\.\\.\\.",
         [&] { return parser_.stringValueForXQuery(L"r/a", wide); }},
        {"stringValueForXQuery \\.\\.\\. XMLParser not Initialized \\.\\.\\.",
         [&] { return parser_.stringValueForXQuery(L"r/a", utf8); }},
        {"getNodeForXQuery \\.\\.\\. XMLParser not Initialized \\.\\.\\.",
         [&] { return parser_.getNodeForXQuery(L"r/a") != nullptr; }},
        {" setValueForXQuery\\.\\.\\. XMLParser not Initialized \\.\\.\\.:[0-9]+",
         [&] { return parser_.setValueForXQuery(L"r/a", L"v"); }},
        {"getRootNode \\.\\.\\. XMLParser not Initialized \\.\\.\\.",
         [&] { return parser_.createNodeWithNameAndValue(L"n", L"v", out); }},
        {"addChildToNode \\.\\.\\. XMLParser not Initialized \\.\\.\\.",
         [&] { return parser_.addChildToNode(foreign, foreign); }},
        {"addChildToNode \\.\\.\\. XMLParser not Initialized \\.\\.\\.",
         [&] { return parser_.addChildToNode(L"n", L"v", foreign, out); }},
        {"addChildToNode \\.\\.\\. XMLParser not Initialized \\.\\.\\.",
         [&] { return parser_.addChildToNode(L"n", L"v", foreign); }},
        {"addChildToNode \\.\\.\\. XMLParser not Initialized \\.\\.\\.",
         [&] { return parser_.addChildToNode(std::string("n"), std::string("v"), foreign); }},
        {"deleteNode \\.\\.\\. XMLParser not Initialized \\.\\.\\.", [&] { return parser_.deleteNode(foreign); }},
        {"getXMLStringOfNode \\.\\.\\. XMLParser not Initialized \\.\\.\\.",
         [&] { return parser_.getXMLStringOfNode(foreign, wide); }},
        {"getXMLStringOfNode \\.\\.\\. XMLParser not Initialized \\.\\.\\.",
         [&] { return parser_.getNodeXMLString(foreign, utf8); }},
        {"getXMLString \\.\\.\\. XMLParser not Initialized \\.\\.\\.", [&] { return parser_.getXMLString(wide); }},
        // Missing nodes are reported before the missing document.
        {"addChildToNode \\.\\.\\. newNode or node is null!", [&] { return parser_.addChildToNode(nullptr, foreign); }},
        {"addChildToNode \\.\\.\\. node is null!", [&] { return parser_.addChildToNode(L"n", L"v", nullptr); }},
        {"addChildToNode \\.\\.\\. node is null!", [&] { return parser_.addChildToNode(L"n", L"v", nullptr, out); }},
        {"Error in deleteNode node is null!", [&] { return parser_.deleteNode(nullptr); }},
        {"getNodeXMLString \\.\\.\\. node is null!", [&] { return parser_.getXMLStringOfNode(nullptr, wide); }},
        {"getNodeXMLString \\.\\.\\. node is null!", [&] { return parser_.getNodeXMLString(nullptr, utf8); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.debugLine);
        // A new cursor for each case, so exactly one line from this call is expected.
        testsupport::LogCursor log;
        EXPECT_FALSE(c.call());
        EXPECT_THAT(log.newMessages("DEBUG"), ElementsAre(MatchesRegex(c.debugLine)));
    }
    // Checked once after all cases: none of the failing calls wrote to the outputs they share.
    EXPECT_EQ(wide, L"keep");
    EXPECT_EQ(utf8, "keep");
    EXPECT_EQ(out, nullptr);

    testsupport::LogCursor log;
    // These two stay silent without a document, so they can be used to ask whether there is one.
    EXPECT_FALSE(parser_.nodeExistsXQuery(L"r/a"));
    EXPECT_EQ(parser_.getRootNode(), nullptr);
    EXPECT_THAT(log.newMessages(), IsEmpty());
    // Here the missing document is an ERROR and not a DEBUG line.
    EXPECT_FALSE(parser_.addAttributeToNode(foreign, L"id", L"v"));
    EXPECT_THAT(log.newMessages("ERROR"), ElementsAre("xmldoc not initialized"));
}

TEST_F(XMLParserTest, NodesOutliveTheirParser) {
    XMLNodePtr node;
    {
        XMLParser scoped;
        ASSERT_TRUE(scoped.initWithXMLString(kProfile));
        node = scoped.getNodeForXQuery(L"UserData/SAOList/SAOData[@id=\"id-2\"]");
        // Loading again makes the parser give up the profile while a node of it is still held; the
        // end of the block then destroys the parser too.
        ASSERT_TRUE(scoped.initWithXMLString(std::wstring(L"<other/>")));  // drops the first document
    }
    ASSERT_TRUE(parser_.initWithXMLString(std::wstring(L"<r/>")));
    std::wstring text;
    // The node can still be written with its attribute and children, so the handle keeps its
    // document alive. The parser asked to write it need not be the one it came from.
    ASSERT_TRUE(parser_.getXMLStringOfNode(node, text));
    EXPECT_EQ(text, L"<SAOData id=\"id-2\"><ServiceCode>c2</ServiceCode><ServiceStatus>s2</ServiceStatus></SAOData>");
    // A node of another document is not adopted.
    EXPECT_FALSE(parser_.addChildToNode(node, parser_.getRootNode()));
    EXPECT_EQ(document(), L"<r/>\n");
}

TEST_F(XMLParserTest, DocumentsCannotPullInFilesOrExpandWithoutBound) {
    const auto folder = platform::tempFolder() / "xml-parser-entities";
    // A folder left over from an earlier run is accepted, and the files in it are written again.
    std::filesystem::create_directories(folder);
    const auto secret = folder / "secret.txt";
    const auto dtd = folder / "external.dtd";
    testsupport::writeFile(secret, "TOPSECRET");
    // The DTD could leak in two ways: through the entity e, or through a default value for
    // attribute x on r, which would appear without any reference in the document.
    testsupport::writeFile(dtd, "<!ENTITY e \"TOPSECRET\"><!ATTLIST r x CDATA \"TOPSECRET\">");
    const std::string secretUrl = "file://" + secret.string();
    const std::string dtdUrl = "file://" + dtd.string();
    // Four routes to a file: an entity with a file URL, one with a bare path, an external DTD, and
    // a parameter entity that pulls in the same DTD.
    const std::string documents[] = {
        "<!DOCTYPE r [<!ENTITY e SYSTEM \"" + secretUrl + "\">]><r>&e;</r>",
        "<!DOCTYPE r [<!ENTITY e SYSTEM \"" + secret.string() + "\">]><r>&e;</r>",
        "<!DOCTYPE r SYSTEM \"" + dtdUrl + "\"><r>&e;</r>",
        "<!DOCTYPE r [<!ENTITY % p SYSTEM \"" + dtdUrl + "\"> %p;]><r>&e;</r>",
    };
    for (const auto& text : documents) {
        SCOPED_TRACE(text);
        // A new parser for each document, so a refused one cannot be answered from the document
        // before it.
        XMLParser parser;
        if (!parser.initWithXMLString(text)) continue;  // refusing the document is fine too
        std::string value, xml;
        EXPECT_TRUE(parser.stringValueForXQuery(L"r", value));
        EXPECT_THAT(value, Not(HasSubstr("TOPSECRET")));
        // The attribute could come only from the external DTD, so its absence shows that default
        // attributes were not loaded from there.
        EXPECT_FALSE(parser.nodeExistsXQuery(L"r/@x"));
        ASSERT_TRUE(parser.getNodeXMLString(parser.getRootNode(), xml));
        // The written form is checked too, as it could show content that the text value of r does
        // not.
        EXPECT_THAT(xml, Not(HasSubstr("TOPSECRET")));
    }

    // Ten levels of ten references each would expand to a billion copies.
    std::string laughs = "<!DOCTYPE r [<!ENTITY l0 \"lol\">";
    // Each level is ten references to the level below: l1 stands for 10 copies, l2 for 100 and l10
    // for 10^10. The document itself stays under a kilobyte, so a limit on input size would not
    // catch it.
    for (int level = 1; level <= 10; ++level) {
        laughs += "<!ENTITY l" + std::to_string(level) + " \"";
        for (int i = 0; i < 10; ++i) laughs += "&l" + std::to_string(level - 1) + ";";
        laughs += "\">";
    }
    laughs += "]><r>&l10;</r>";
    // The load must fail outright, which means the expansion is stopped by a limit and not carried
    // out.
    EXPECT_FALSE(parser_.initWithXMLString(laughs));

    // Internal entities of sane size keep working.
    ASSERT_TRUE(parser_.initWithXMLString(std::string("<!DOCTYPE r [<!ENTITY c \"Kesta\">]><r>&c; &c;</r>")));
    // Both references are replaced by the entity's text, so entities declared inside the document
    // are still resolved on reading.
    EXPECT_EQ(valueOf(L"r"), L"Kesta Kesta");
    std::filesystem::remove_all(folder);
}

}  // namespace
