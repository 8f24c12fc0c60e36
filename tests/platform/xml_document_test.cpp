/*
 * Parses small texts and checks what queries find, how edits through node handles show in later
 * queries and in the serialized text, and which input is refused. Content from outside the
 * document must not get in, and nested entities must not blow up. Handles from select and
 * createElement are used across edits, and some of them after the document has been destroyed,
 * because they have to keep their nodes alive by themselves.
 */
#include "platform/xml_document.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "support/test_root.h"

namespace {

using platform::XmlDocument;
using platform::XmlError;
using ::testing::HasSubstr;
using ::testing::Not;

// Uses EXPECT because ASSERT cannot be used in a function that returns a value. A failed parse is
// therefore reported with its text, and the null pointer still reaches the caller.
std::unique_ptr<XmlDocument> parse(const std::string& text) {
    auto doc = XmlDocument::parse(text);
    EXPECT_NE(doc, nullptr) << text;
    return doc;
}

class XmlDocumentEntities : public testsupport::HermeticTest {};

TEST_F(XmlDocumentEntities, ExternalEntitiesDtdsAndParameterEntitiesAreNotRead) {
    const auto secret = root_.path() / "secret.txt";
    const auto dtd = root_.path() / "external.dtd";
    testsupport::writeFile(secret, "TOPSECRET");
    // The DTD offers the marker in two ways, as the entity e and as a default for attribute x on
    // r, which is why both the text and r/@x are checked below.
    testsupport::writeFile(dtd, "<!ENTITY e \"TOPSECRET\"><!ATTLIST r x CDATA \"TOPSECRET\">");
    const std::string documents[] = {
        "<!DOCTYPE r [<!ENTITY e SYSTEM \"file://" + secret.string() + "\">]><r>&e;</r>",
        "<!DOCTYPE r SYSTEM \"" + dtd.string() + "\"><r>&e;</r>",
        "<!DOCTYPE r PUBLIC \"-//K//x\" \"file://" + dtd.string() + "\"><r>&e;</r>",
        "<!DOCTYPE r [<!ENTITY % p SYSTEM \"file://" + dtd.string() + "\"> %p;]><r>&e;</r>",
        "<!DOCTYPE r [<!ENTITY e SYSTEM \"http://127.0.0.1:9/secret\">]><r>&e;</r>",
    };
    for (const auto& text : documents) {
        SCOPED_TRACE(text);
        auto doc = XmlDocument::parse(text);
        if (!doc) continue;  // refusing the document is as good
        // When the document is accepted, the unread entity leaves r without text: the answer is an
        // empty string, not nullopt, since r itself exists.
        EXPECT_EQ(doc->firstText("r"), std::string());
        EXPECT_FALSE(doc->exists("r/@x"));
        EXPECT_THAT(doc->serialize(), Not(HasSubstr("TOPSECRET")));
    }
}

TEST(XmlDocument, RefusesExponentialEntityExpansion) {
    std::string text = "<!DOCTYPE r [<!ENTITY l0 \"lol\">";
    // Each level refers ten times to the one below, so l10 would expand to 10^10 copies of "lol",
    // 30 GB from a text of less than 1 kB.
    for (int level = 1; level <= 10; ++level) {
        text += "<!ENTITY l" + std::to_string(level) + " \"";
        for (int i = 0; i < 10; ++i) text += "&l" + std::to_string(level - 1) + ";";
        text += "\">";
    }
    // Starts as ok, so the last check also proves that parse wrote a result.
    platform::XmlParseResult result = platform::XmlParseResult::ok;
    EXPECT_EQ(XmlDocument::parse(text + "]><r>&l10;</r>", &result), nullptr);
    EXPECT_EQ(result, platform::XmlParseResult::notWellFormed);
}

TEST(XmlDocument, SelectsFromTheDocumentNode) {
    auto doc = parse("<r><a>1</a><a>2</a><b x=\"v\"/></r>");
    EXPECT_EQ(doc->select("r/a").count, 2u);
    EXPECT_EQ(doc->select("r/a").first->text(), "1");
    // Paths start at the document node, whose child element is r, so a bare "a" matches nothing.
    EXPECT_EQ(doc->select("a").count, 0u);
    EXPECT_EQ(doc->select("//@x").first->text(), "v");
    EXPECT_EQ(doc->select("/").first->serialize(), "<r><a>1</a><a>2</a><b x=\"v\"/></r>\n");
    // Namespace nodes are copies owned by the query result: counted, not handed out.
    auto ns = doc->select("r/namespace::*");
    EXPECT_EQ(ns.count, 1u);
    EXPECT_EQ(ns.first, nullptr);
    // Covers a text with broken syntax, expressions that yield a number or a string instead of
    // nodes, and the empty text. For each, select throws while exists and firstText just answer
    // false and nullopt.
    for (const char* rejected : {"r/[", "count(r/a)", "'text'", ""}) {
        SCOPED_TRACE(rejected);
        EXPECT_THROW(doc->select(rejected), XmlError);
        EXPECT_FALSE(doc->exists(rejected));
        EXPECT_EQ(doc->firstText(rejected), std::nullopt);
    }
}

TEST(XmlDocument, HandlesStayValidAcrossEditsAndTheDocumentsEnd) {
    platform::XmlNodeRef child, attribute, created, orphan;
    {
        auto doc = parse("<r><a>x<b>inner</b></a></r>");
        child = doc->select("r/a/b").first;
        // This variable first holds the element r, to set the id on it, and afterwards the
        // attribute node id itself.
        attribute = doc->select("r").first;
        ASSERT_TRUE(attribute->setAttribute("id", "1"));
        attribute = doc->select("r/@id").first;
        doc->select("r/a").first->setText("replaced");  // detaches b
        EXPECT_EQ(doc->serialize(), "<r id=\"1\"><a>replaced</a></r>\n");
        created = doc->createElement("c", "t");
        orphan = doc->createElement("never", "appended");
        doc->root()->appendChild(*created);
        attribute->setText("2&3");
        EXPECT_EQ(doc->serialize(), "<r id=\"2&amp;3\"><a>replaced</a><c>t</c></r>\n");
        // Puts b, which setText had taken out of the tree, back in through the handle obtained
        // before that edit.
        created->appendChild(*child);
        EXPECT_EQ(doc->select("r/c/b").first->text(), "inner");
        // The root is an ancestor of b here, so the move would close a cycle.
        EXPECT_THROW(child->appendChild(*doc->root()), XmlError);
        EXPECT_TRUE(doc->root()->removeFromParent());
        EXPECT_EQ(doc->root(), nullptr);
        EXPECT_FALSE(attribute->removeFromParent());
    }
    // The document is gone by now. The handles alone keep their nodes readable, including orphan,
    // which was never in the tree.
    EXPECT_EQ(child->serialize(), "<b>inner</b>");
    EXPECT_EQ(created->serialize(), "<c>t<b>inner</b></c>");
    EXPECT_EQ(attribute->text(), "2&3");
    EXPECT_EQ(orphan->text(), "appended");
}

TEST(XmlDocument, AQueryAskedAgainSeesTheEditsBetween) {
    auto doc = parse("<r><a>1</a></r>");
    const auto count = [&](const char* query) { return doc->select(query).count; };
    const auto text = [&](const char* query) { return doc->select(query).first->text(); };
    // Each edit goes through a handle taken before, between two askings of one query.
    auto a = doc->select("r/a").first;
    EXPECT_EQ(text("r/a/text()"), "1");
    a->setText("one");  // a new text node in place of the old
    EXPECT_EQ(text("r/a/text()"), "one");

    auto added = doc->createElement("a", "2");
    auto root = doc->root();
    // Creating an element does not place it in the tree, so the count stays at 1 until
    // appendChild.
    EXPECT_EQ(count("r/a"), 1u);
    root->appendChild(*added);
    EXPECT_EQ(count("r/a"), 2u);
    // Asked before the attribute exists: the same text then answers 0, 1 and 0 again as m is
    // absent, set to "y" and changed to "n".
    EXPECT_EQ(count("r/a[@m=\"y\"]"), 0u);
    ASSERT_TRUE(added->setAttribute("m", "y"));
    EXPECT_EQ(count("r/a[@m=\"y\"]"), 1u);
    auto mark = doc->select("r/a/@m").first;
    EXPECT_EQ(count("r/a[@m=\"y\"]"), 1u);
    mark->setText("n");
    EXPECT_EQ(count("r/a[@m=\"y\"]"), 0u);
    EXPECT_EQ(count("r/a"), 2u);
    EXPECT_TRUE(added->removeFromParent());
    EXPECT_EQ(count("r/a"), 1u);
}

TEST(XmlDocument, RefusesNamesAndMovesThatAreNoXml) {
    auto doc = parse("<r/>");
    auto other = parse("<o/>");
    EXPECT_THROW(doc->createElement("", ""), XmlError);
    EXPECT_THROW(doc->createElement("a b", ""), XmlError);
    // Appending a node of another document, or a node to itself, throws, whereas setAttribute
    // reports a bad name or an unsuitable node by returning false.
    EXPECT_THROW(doc->root()->appendChild(*other->root()), XmlError);
    EXPECT_THROW(doc->root()->appendChild(*doc->root()), XmlError);
    EXPECT_FALSE(doc->root()->setAttribute("1x", "v"));
    EXPECT_FALSE(doc->select("/").first->setAttribute("x", "v"));
    // Refused calls must leave both trees as they were.
    EXPECT_EQ(doc->serialize(), "<r/>\n");
    EXPECT_EQ(other->serialize(), "<o/>\n");
}

}  // namespace
