// Wrapper of one XML document for the legacy components: load from text, query
// by path, read and set node texts, add and remove elements and attributes,
// serialise. Callers build one per task on their stack.
//
// Queries are XPath 1.0 location paths read from the document node
// ("//kfaArgs/locale", "UserData/DeviceToken"). Wide texts are the working
// form; the UTF-8 forms convert and fail when a conversion fails. Every
// operation logs its failures under "XMLParser" and answers false (or no node);
// none lets an exception out.
#pragma once

#include <memory>
#include <string>
#include <vector>

namespace platform {
class XmlDocument;
class XmlNode;
}  // namespace platform

// Counted reference to a node; it stays valid after the call that produced it
// and keeps its document alive.
using XMLNodePtr = std::shared_ptr<platform::XmlNode>;

class XMLParser {
public:
    XMLParser();
    ~XMLParser();
    XMLParser(const XMLParser&) = delete;
    XMLParser& operator=(const XMLParser&) = delete;

    // Loads the text; on success the new document replaces any earlier one, on
    // failure (malformed or empty text) the earlier one stays.
    bool initWithXMLString(const std::wstring& text);
    bool initWithXMLString(const std::string& utf8);

    // True when the query selects at least one node; false without a document.
    bool nodeExistsXQuery(const std::wstring& query) const;
    // Text content of the first node the query selects; false (output unchanged) when none.
    bool stringValueForXQuery(const std::wstring& query, std::wstring& value) const;
    bool stringValueForXQuery(const std::wstring& query, std::string& utf8Value) const;
    // The first node the query selects, or none.
    XMLNodePtr getNodeForXQuery(const std::wstring& query) const;
    // Every node the query selects, in document order; none without a document.
    std::vector<XMLNodePtr> getNodesForXQuery(const std::wstring& query) const;
    // The node's child elements of that name (in no namespace), in document order.
    std::vector<XMLNodePtr> getChildNodesWithName(const XMLNodePtr& node, const std::wstring& name) const;
    // The node's attribute of that name (in no namespace); false when it has none.
    bool getAttributeOfNode(const XMLNodePtr& node, const std::wstring& name, std::string& utf8Value) const;
    // The document element, or none. Logs nothing: callers word their own failure.
    XMLNodePtr getRootNode() const;

    // A new element, not yet in the tree, whose text is the value.
    bool createNodeWithNameAndValue(const std::wstring& name, const std::wstring& value, XMLNodePtr& newNode);
    // Appends newNode as the last child of node.
    bool addChildToNode(const XMLNodePtr& newNode, const XMLNodePtr& node);
    // Creates an element with the value as its text, appends it to node and hands it back.
    bool addChildToNode(const std::wstring& name, const std::wstring& value, const XMLNodePtr& node,
                        XMLNodePtr& newNode);
    bool addChildToNode(const std::wstring& name, const std::wstring& value, const XMLNodePtr& node);
    bool addChildToNode(const std::string& utf8Name, const std::string& utf8Value, const XMLNodePtr& node);
    // Removes the node from its parent; false when it has none.
    bool deleteNode(const XMLNodePtr& node);
    // Adds the attribute or replaces its value.
    bool addAttributeToNode(const XMLNodePtr& node, const std::wstring& name, const std::wstring& value);

    // The node with its attributes and descendants.
    bool getNodeXMLString(const XMLNodePtr& node, std::string& utf8Text) const;
    bool getXMLStringOfNode(const XMLNodePtr& node, std::wstring& text) const;
    // The whole document.
    bool getXMLString(std::wstring& text) const;
    bool getXMLString(std::string& utf8Text) const;

    // Replaces the text of the first node the query selects; never creates a node.
    bool setValueForXQuery(const std::wstring& query, const std::wstring& value);
    bool setValueForXQuery(const std::wstring& query, const std::string& utf8Value);
    // The same for a node the caller holds.
    bool setValueOfNode(const XMLNodePtr& node, const std::string& utf8Value);

    struct ExceptionLines;
    class Text;

private:
    bool load(const std::string& utf8);
    bool serialiseNode(const XMLNodePtr& node, std::string& utf8Text) const;
    bool serialiseDocument(std::string& utf8Text) const;
    bool setFirstSelected(const std::wstring& query, Text value);
    bool appendNewElement(const ExceptionLines& lines, Text name, Text value, const XMLNodePtr& node,
                          XMLNodePtr* newNode);

    std::unique_ptr<platform::XmlDocument> document_;
};
