// XML document back end: DOM parsing, XPath 1.0 queries, editing and
// serialisation.
//
// Documents are parsed without loading DTDs, expanding external entities or
// touching the network: a document cannot pull in files or URLs. Texts are UTF-8.
//
// Node handles are counted references: a handle stays valid after the call that
// produced it, keeps its document alive, and nodes removed from the tree stay
// usable until the document itself goes.
//
// Failing engine calls (a query the engine rejects, a name that is no XML name,
// an allocation failure) throw XmlError with a COM-style result number.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "platform/errors.h"

namespace platform {

inline constexpr HResult kE_OUTOFMEMORY = static_cast<HResult>(0x8007000Eu);

class XmlError : public std::runtime_error {
public:
    XmlError(HResult code, const char* what) : std::runtime_error(what), code_(code) {}
    HResult code() const { return code_; }

private:
    HResult code_;
};

class XmlNode {
public:
    virtual ~XmlNode() = default;

    // Concatenated text of the node and its descendants.
    virtual std::string text() const = 0;
    // Replaces the node's content by one text (none for an empty value).
    virtual void setText(std::string_view utf8) = 0;
    // Appends an element of the same document as the last child; an element
    // that sits elsewhere in the tree moves.
    virtual void appendChild(XmlNode& child) = 0;
    // Detaches the node from its parent; false when it has none.
    virtual bool removeFromParent() = 0;
    // Adds or replaces an attribute; false when the node is no element or the
    // name is no XML name.
    virtual bool setAttribute(std::string_view name, std::string_view value) = 0;
    // The node with its attributes and descendants, without formatting.
    virtual std::string serialize() const = 0;
    // The value of the attribute of that name in no namespace, as a query's
    // "@name" reads it; nullopt when there is none.
    virtual std::optional<std::string> attribute(std::string_view name) const = 0;
    // The child elements of that name in no namespace, in document order.
    virtual std::vector<std::shared_ptr<XmlNode>> childElements(std::string_view name) const = 0;
};

using XmlNodeRef = std::shared_ptr<XmlNode>;

struct XmlSelection {
    std::size_t count = 0;
    // The first selected node; empty when none, or when it cannot be handed out.
    XmlNodeRef first;
};

enum class XmlParseResult { ok, notWellFormed, engineUnavailable };

class XmlDocument {
public:
    // Parses UTF-8 text (an encoding declaration is ignored); nullptr when it is
    // not a well-formed document or the engine cannot start.
    static std::unique_ptr<XmlDocument> parse(std::string_view utf8, XmlParseResult* result = nullptr);
    virtual ~XmlDocument() = default;

    // Evaluates an XPath 1.0 location path from the document node.
    virtual XmlSelection select(std::string_view xpath) const = 0;
    // Every node the path selects, in document order.
    virtual std::vector<XmlNodeRef> selectAll(std::string_view xpath) const = 0;
    // The document element, or empty when there is none.
    virtual XmlNodeRef root() const = 0;
    // A new element in no namespace, not yet in the tree, with the text as content.
    virtual XmlNodeRef createElement(std::string_view name, std::string_view text) = 0;
    // The document without formatting; an XML declaration only when the source had one.
    virtual std::string serialize() const = 0;

    // Conveniences that answer nullopt / false also for a query the engine rejects.
    std::optional<std::string> firstText(std::string_view xpath) const;
    bool exists(std::string_view xpath) const;
};

}  // namespace platform
