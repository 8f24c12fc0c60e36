/*
 * Keeps one parsed document in document_ and routes each query, edit and serialisation to the
 * platform XML engine, which works in UTF-8. Wide arguments are converted on the way in and
 * results on the way out. The UTF-8 forms first ask sameThroughWide whether they may skip that
 * conversion; text that would change goes through the wide path instead, so both routes store the
 * same thing. A successful load must come first, because the other operations answer false, null
 * or an empty list while document_ is null. Engine calls run inside guarded, or inside a try block
 * of their own, which turns exceptions into that same failure answer.
 */
#include "core/xml_parser.h"

#include <utility>

#include "core/legacy_utilities.h"
#include "logging/legacy_logger.h"
#include "platform/errors.h"
#include "platform/text.h"
#include "platform/xml_document.h"

namespace {

constexpr const wchar_t* kComponent = L"XMLParser";

Logger& log() { return Logger::getInstance(); }
// Cast to int to match the %d in the log formats.
int systemError() { return static_cast<int>(platform::lastError()); }

}  // namespace

// What an operation logs when the engine throws, and when anything else does.
struct XMLParser::ExceptionLines {
    // guarded passes the arguments in this order, so a new format has to keep both placeholders
    // and their sequence.
    const wchar_t* engine;  // takes the engine's result (%x) and the system error (%d)
    const wchar_t* other;   // takes the system error (%d)
    // Lowers the engine line alone; the line for other exceptions stays a warning.
    bool engineAtDebug = false;
};

namespace {
using ExceptionLines = XMLParser::ExceptionLines;

constexpr ExceptionLines kInitLines{L"Caught exception in ... initWithXMLString. com error:%x  system error:%d",
                                    L"Caught exception in ... initWithXMLString. error:%d"};
constexpr ExceptionLines kExistsLines{L"Caught exception in ... nodeExistsXQuery. com error:%x  system error:%d",
                                      L"Caught exception in ... nodeExistsXQuery. error:%d"};
// The trailing true sets engineAtDebug, so an engine exception while a value is read is logged at
// debug level, not as a warning.
constexpr ExceptionLines kStringValueLines{
    L"Caught exception in ... stringValueForXQuery. com error:%x  system error:%d",
    L"Caught exception in ... stringValueForXQuery. error:%d", true};
constexpr ExceptionLines kGetNodeLines{L"Caught exception in ... getNodeForXQuery. com error:%x  system error:%d",
                                       L"Caught exception in ... getNodeForXQuery. error:%d"};
constexpr ExceptionLines kCreateNodeLines{
    L"Caught exception in ... createNodeWithNameAndValue. com error:%x  system error:%d",
    L"Caught exception in ... createNodeWithNameAndValue. error:%d"};
constexpr ExceptionLines kAddChildLines{L"Caught exception in ... addChildToNode. com error:%x  system error:%d",
                                        L"Caught exception in ... addChildToNode. error:%d"};
// The create-and-return form words its other-exception line without the full stop.
constexpr ExceptionLines kAddChildReturnLines{
    L"Caught exception in ... addChildToNode. com error:%x  system error:%d",
    L"Caught exception in ... addChildToNode error:%d"};
constexpr ExceptionLines kDeleteLines{L"Caught exception in ... deleteNode. com error:%x  system error:%d",
                                      L"Caught exception in ... deleteNode. error:%d"};
constexpr ExceptionLines kNodeStringLines{
    L"Caught exception in ... getXMLStringOfNode. com error:%x  system error:%d",
    L"Caught exception in ... getXMLStringOfNode. error:%d"};
constexpr ExceptionLines kDocStringLines{L"Caught exception in ... getXMLString. com error:%x  system error:%d",
                                         L"Caught exception in ... getXMLString. error:%d"};
constexpr ExceptionLines kSetValueLines{L"Caught exception in ... setValueForXQuery. com error:%x  system error:%d",
                                        L"Caught exception in ... setValueForXQuery. error:%d"};

// Runs one operation's body; whatever it throws is logged and becomes `failure`.
template <typename Result, typename Body>
Result guarded(const ExceptionLines& lines, Result failure, Body&& body) {
    // The body runs in place and its return value is converted to Result, the type deduced from
    // `failure`. Outputs that the body has already assigned are not rolled back, which is why the
    // bodies below assign them last.
    try {
        return body();
    } catch (const platform::XmlError& e) {
        // Made unsigned for %x, so a negative result code prints as its plain bit pattern.
        const unsigned code = static_cast<unsigned>(e.code());
        if (lines.engineAtDebug) log().logDebug(kComponent, lines.engine, code, systemError());
        else log().logWarn(kComponent, lines.engine, code, systemError());
    } catch (...) {
        // An exception of another type carries no engine result, so only the system error can be
        // reported.
        log().logWarn(kComponent, lines.other, systemError());
    }
    // Reached only after one of the handlers has logged.
    return failure;
}

// Converts from c_str(), so the text ends at the first NUL: a wide "ab", NUL, "cd" comes out as
// "ab".
bool toUtf8(const std::wstring& in, std::string& out) { return utilWideToUtf8(in.c_str(), out); }

// UTF-8 that the trip through wide text gives back as it is: without NUL (the
// wide text ends there) and without an ill-formed sequence (it would come back
// as U+FFFD). The UTF-8 forms pass such text on without the trip.
bool sameThroughWide(const std::string& utf8) {
    // NUL needs a test of its own because it is a valid ASCII and UTF-8 character, yet it would
    // cut the text short on the way back.
    if (utf8.find('\0') != std::string::npos) return false;
    // The decoded text is thrown away; only whether decoding succeeds matters. The bytes C3 A9
    // form one character and pass, while a lone C3 is ill-formed and does not. Pure ASCII skips
    // the decoding.
    return platform::isAscii(utf8) || platform::utf8ToWide(utf8).has_value();
}

// Makes `text` what the trip through wide text makes of it.
bool asThroughWide(std::string& text) {
    if (sameThroughWide(text)) return true;
    std::wstring wide;
    std::string utf8;
    if (!utilUtf8ToWide(text, wide) || !toUtf8(wide, utf8)) return false;
    // Assigned last, so a failed conversion leaves the caller's text as it was.
    text = std::move(utf8);
    return true;
}

}  // namespace

// A text bound for the document: UTF-8 as it is, or wide text converted on use.
class XMLParser::Text {
public:
    // Both constructors keep a pointer to the caller's string and copy nothing, so that string
    // must outlive the Text.
    explicit Text(const std::string& utf8) : utf8_(&utf8) {}
    explicit Text(const std::wstring& wide) : wide_(&wide) {}
    // After a conversion utf8_ points into this object's own converted_, so a copied pointer would
    // refer to the source object. Deleting the copy also leaves no move; a Text passed by value
    // therefore has to be a temporary built directly in the parameter, as the callers here do.
    Text(const Text&) = delete;
    Text& operator=(const Text&) = delete;

    // The UTF-8 text; null when the conversion fails.
    const std::string* utf8() {
        // A successful conversion is kept and later calls return the same pointer, valid as long
        // as this Text lives. After a failure utf8_ stays null and the next call tries again.
        if (!utf8_ && toUtf8(*wide_, converted_)) utf8_ = &converted_;
        return utf8_;
    }

private:
    // The constructors set exactly one of utf8_ and wide_. A null utf8_ therefore means wide text
    // that has not been converted yet, and wide_ can be dereferenced.
    const std::string* utf8_ = nullptr;
    const std::wstring* wide_ = nullptr;
    std::string converted_;
};

// Constructor and destructor are defined here because the header only declares
// platform::XmlDocument, and the unique_ptr member needs the complete type to delete it.
XMLParser::XMLParser() = default;
XMLParser::~XMLParser() = default;

bool XMLParser::initWithXMLString(const std::wstring& text) {
    return guarded(kInitLines, false, [&] {
        std::string utf8;
        // Parsing starts only once the whole text has been converted; a failed conversion returns
        // false without touching the current document.
        return toUtf8(text, utf8) && load(utf8);
    });
}

bool XMLParser::initWithXMLString(const std::string& utf8) {
    // Text that would survive the trip is parsed directly. Other text takes the wide form, so it
    // loads as its wide equivalent would: "<a/>" followed by NUL and more bytes is cut to "<a/>"
    // before parsing.
    if (sameThroughWide(utf8)) return guarded(kInitLines, false, [&] { return load(utf8); });
    std::wstring wide;
    if (!utilUtf8ToWide(utf8, wide)) return false;
    return initWithXMLString(wide);
}

bool XMLParser::load(const std::string& utf8) {
    platform::XmlParseResult result;
    // Parsed into a local first, so document_ keeps its earlier content until the new text has
    // proved well-formed.
    auto doc = platform::XmlDocument::parse(utf8, &result);
    // Tested before doc so that an unavailable engine gets its own log line; a parse failure below
    // is left to the caller to report.
    if (result == platform::XmlParseResult::engineUnavailable) {
        log().logWarn(kComponent, L"Failed in MSXML create instance error:%d", systemError());
        return false;
    }
    if (!doc) return false;  // malformed or empty text: callers log their own line
    document_ = std::move(doc);
    return true;
}

bool XMLParser::nodeExistsXQuery(const std::wstring& query) const {
    if (!document_) return false;
    // False covers an empty selection, a failed conversion and a query the engine throws on; only
    // the last of these is logged here.
    return guarded(kExistsLines, false, [&] {
        std::string q;
        return toUtf8(query, q) && document_->select(q).count > 0;
    });
}

bool XMLParser::stringValueForXQuery(const std::wstring& query, std::wstring& value) const {
    if (!document_) {
        log().logDebug(kComponent, L"stringValueForXQuery ... XMLParser not Initialized ...");
        return false;
    }
    // Runs the query once just to test it. A query the engine throws on is therefore caught and
    // logged in nodeExistsXQuery, as a warning, and kStringValueLines is left for exceptions in
    // the second select or in reading the text.
    if (!nodeExistsXQuery(query)) return false;
    return guarded(kStringValueLines, false, [&] {
        std::string q;
        if (!toUtf8(query, q)) return false;
        auto first = document_->select(q).first;
        if (!first) return false;
        // Converted into a local so that `value` changes only when the whole read has succeeded.
        std::wstring text;
        if (!utilUtf8ToWide(first->text(), text)) return false;
        value = std::move(text);
        return true;
    });
}

bool XMLParser::stringValueForXQuery(const std::wstring& query, std::string& utf8Value) const {
    // Reads through the wide form and converts back, so the lookup, its logging and its failure
    // cases are the same for both forms. A first conversion that works and a second that fails
    // still leaves utf8Value unchanged.
    std::wstring value;
    if (!stringValueForXQuery(query, value)) return false;
    std::string utf8;
    if (!toUtf8(value, utf8)) return false;
    utf8Value = std::move(utf8);
    return true;
}

XMLNodePtr XMLParser::getNodeForXQuery(const std::wstring& query) const {
    if (!document_) {
        log().logDebug(kComponent, L"getNodeForXQuery ... XMLParser not Initialized ...");
        return nullptr;
    }
    // As in stringValueForXQuery, a missing node or a throwing query ends here, before the select
    // that fetches the node.
    if (!nodeExistsXQuery(query)) return nullptr;
    // The failure value is spelled XMLNodePtr() because guarded deduces its return type from it; a
    // bare nullptr would deduce the wrong type.
    return guarded(kGetNodeLines, XMLNodePtr(), [&] {
        std::string q;
        return toUtf8(query, q) ? document_->select(q).first : XMLNodePtr();
    });
}

std::vector<XMLNodePtr> XMLParser::getNodesForXQuery(const std::wstring& query) const {
    if (!document_) {
        log().logDebug(kComponent, L"getNodeForXQuery ... XMLParser not Initialized ...");
        return {};
    }
    // No existence test is needed, since an empty vector already stands for no match. A caller
    // can't tell that apart from a failed conversion or an exception, except by the log line of
    // the latter.
    return guarded(kGetNodeLines, std::vector<XMLNodePtr>(), [&] {
        std::string q;
        return toUtf8(query, q) ? document_->selectAll(q) : std::vector<XMLNodePtr>();
    });
}

std::vector<XMLNodePtr> XMLParser::getChildNodesWithName(const XMLNodePtr& node, const std::wstring& name) const {
    // Returns quietly, so callers can pass on the result of an earlier lookup without testing it
    // for null.
    if (!node || !document_) return {};
    return guarded(kGetNodeLines, std::vector<XMLNodePtr>(), [&] {
        std::string n;
        return toUtf8(name, n) ? node->childElements(n) : std::vector<XMLNodePtr>();
    });
}

bool XMLParser::getAttributeOfNode(const XMLNodePtr& node, const std::wstring& name, std::string& utf8Value) const {
    if (!node || !document_) return false;
    return guarded(kGetNodeLines, false, [&] {
        std::string n;
        if (!toUtf8(name, n)) return false;
        auto value = node->attribute(n);
        // Only a missing attribute fails; one that is present with an empty value returns true and
        // an empty string.
        if (!value) return false;
        // Handed out as the engine's own UTF-8, without the trip through wide text that the other
        // UTF-8 reads allow for.
        utf8Value = std::move(*value);
        return true;
    });
}

XMLNodePtr XMLParser::getRootNode() const {
    if (!document_) return nullptr;
    // guarded is not used here because it would log, and this method leaves the wording to its
    // callers.
    try {
        return document_->root();
    } catch (...) {
        return nullptr;  // only a failed allocation of the handle; callers log their own line
    }
}

bool XMLParser::createNodeWithNameAndValue(const std::wstring& name, const std::wstring& value, XMLNodePtr& newNode) {
    if (!document_) {
        log().logDebug(kComponent, L"getRootNode ... XMLParser not Initialized ...");
        return false;
    }
    return guarded(kCreateNodeLines, false, [&] {
        std::string n, v;
        // Both texts are converted before the element is made, so a failure creates nothing and
        // leaves newNode alone. The finished element joins the tree only through addChildToNode.
        if (!toUtf8(name, n) || !toUtf8(value, v)) return false;
        newNode = document_->createElement(n, v);
        return true;
    });
}

bool XMLParser::addChildToNode(const XMLNodePtr& newNode, const XMLNodePtr& node) {
    // The nodes are tested before the document, so a null node is the reported reason when both
    // are missing.
    if (!newNode || !node) {
        log().logDebug(kComponent, L"addChildToNode ... newNode or node is null!");
        return false;
    }
    if (!document_) {
        log().logDebug(kComponent, L"addChildToNode ... XMLParser not Initialized ...");
        return false;
    }
    return guarded(kAddChildLines, false, [&] {
        node->appendChild(*newNode);
        return true;
    });
}

bool XMLParser::addChildToNode(const std::wstring& name, const std::wstring& value, const XMLNodePtr& node,
                               XMLNodePtr& newNode) {
    // The Text temporaries last until the call returns, which covers the conversion inside
    // appendNewElement.
    return appendNewElement(kAddChildReturnLines, Text(name), Text(value), node, &newNode);
}

bool XMLParser::addChildToNode(const std::wstring& name, const std::wstring& value, const XMLNodePtr& node) {
    // A null last argument means the new element is reachable only through the tree.
    return appendNewElement(kAddChildLines, Text(name), Text(value), node, nullptr);
}

// The create forms differ only in their exception lines and in handing the
// element back.
bool XMLParser::appendNewElement(const ExceptionLines& lines, Text name, Text value, const XMLNodePtr& node,
                                 XMLNodePtr* newNode) {
    if (!node) {
        log().logDebug(kComponent, L"addChildToNode ... node is null!");
        return false;
    }
    if (!document_) {
        log().logDebug(kComponent, L"addChildToNode ... XMLParser not Initialized ...");
        return false;
    }
    return guarded(lines, false, [&] {
        const std::string* n = name.utf8();
        // The value is converted only if the name was, so the single test of v below covers a
        // failure of either.
        const std::string* v = n ? value.utf8() : nullptr;
        if (!v) return false;
        auto element = document_->createElement(*n, *v);
        // Appended before it is handed back: if this throws, the caller's newNode is unchanged and
        // the unattached element is released.
        node->appendChild(*element);
        if (newNode) *newNode = std::move(element);
        return true;
    });
}

bool XMLParser::addChildToNode(const std::string& utf8Name, const std::string& utf8Value, const XMLNodePtr& node) {
    // One text that would change sends both through the wide form. The other comes back from the
    // trip unchanged, so the mixed case gives the same element.
    if (sameThroughWide(utf8Name) && sameThroughWide(utf8Value))
        return appendNewElement(kAddChildLines, Text(utf8Name), Text(utf8Value), node, nullptr);
    std::wstring name, value;
    if (!utilUtf8ToWide(utf8Name, name) || !utilUtf8ToWide(utf8Value, value)) {
        log().logError(kComponent, L"Failed in string to nativestring conversion");
        return false;
    }
    return addChildToNode(name, value, node);
}

bool XMLParser::deleteNode(const XMLNodePtr& node) {
    if (!node) {
        log().logDebug(kComponent, L"Error in deleteNode node is null!");
        return false;
    }
    if (!document_) {
        log().logDebug(kComponent, L"deleteNode ... XMLParser not Initialized ...");
        return false;
    }
    // False means either that the node had no parent or that the engine threw; only the exception
    // is logged. The caller's handle stays usable after the removal.
    return guarded(kDeleteLines, false, [&] { return node->removeFromParent(); });
}

bool XMLParser::addAttributeToNode(const XMLNodePtr& node, const std::wstring& name, const std::wstring& value) {
    if (!document_) {
        log().logError(kComponent, L"xmldoc not initialized");
        return false;
    }
    // Has its own handlers instead of guarded because its failures are logged at error level,
    // where guarded writes warnings or debug lines.
    try {
        std::string n, v;
        if (!toUtf8(name, n) || !toUtf8(value, v)) return false;
        // A null node and a refused attribute share one log line, whereas a failed conversion
        // above returns without any.
        if (!node || !node->setAttribute(n, v)) {
            log().logError(kComponent, L"Failed to add Attribute to XML error :%d", systemError());
            return false;
        }
        return true;
    } catch (const platform::XmlError& e) {
        log().logError(kComponent, L"Error Occured. com error:%x system error:%d\n", static_cast<unsigned>(e.code()),
                       systemError());
    } catch (...) {
        // No engine result exists here, so the general failure code fills the %x and both handlers
        // can share one format.
        log().logError(kComponent, L"Error Occured. com error:%x system error:%d\n",
                       static_cast<unsigned>(platform::kE_FAIL), systemError());
    }
    return false;
}

bool XMLParser::getNodeXMLString(const XMLNodePtr& node, std::string& utf8Text) const {
    std::string serialised;
    // Brings the serialised text to what the wide form would give, so both forms agree; the
    // caller's string is assigned only after both steps succeed.
    if (!serialiseNode(node, serialised) || !asThroughWide(serialised)) return false;
    utf8Text = std::move(serialised);
    return true;
}

bool XMLParser::getXMLStringOfNode(const XMLNodePtr& node, std::wstring& text) const {
    std::string serialised;
    return serialiseNode(node, serialised) && utilUtf8ToWide(serialised, text);
}

bool XMLParser::serialiseNode(const XMLNodePtr& node, std::string& utf8Text) const {
    if (!node) {
        log().logDebug(kComponent, L"getNodeXMLString ... node is null!");
        return false;
    }
    if (!document_) {
        log().logDebug(kComponent, L"getXMLStringOfNode ... XMLParser not Initialized ...");
        return false;
    }
    // Shared by the wide and UTF-8 forms, which differ only in what they do with the text
    // afterwards. Both pass a local string or one they discard on failure.
    return guarded(kNodeStringLines, false, [&] {
        utf8Text = node->serialize();
        return true;
    });
}

bool XMLParser::getXMLString(std::wstring& text) const {
    std::string serialised;
    return serialiseDocument(serialised) && utilUtf8ToWide(serialised, text);
}

bool XMLParser::getXMLString(std::string& utf8Text) const {
    std::string serialised;
    // Same order as getNodeXMLString: serialise, normalise, then assign, so a failure at either
    // step leaves utf8Text unchanged.
    if (!serialiseDocument(serialised) || !asThroughWide(serialised)) return false;
    utf8Text = std::move(serialised);
    return true;
}

bool XMLParser::serialiseDocument(std::string& utf8Text) const {
    if (!document_) {
        log().logDebug(kComponent, L"getXMLString ... XMLParser not Initialized ...");
        return false;
    }
    return guarded(kDocStringLines, false, [&] {
        utf8Text = document_->serialize();
        return true;
    });
}

bool XMLParser::setValueForXQuery(const std::wstring& query, const std::wstring& value) {
    // The wide value is converted inside setFirstSelected, under its exception handling.
    return setFirstSelected(query, Text(value));
}

bool XMLParser::setFirstSelected(const std::wstring& query, Text value) {
    if (!document_) {
        log().logDebug(kComponent, L" setValueForXQuery... XMLParser not Initialized ...:%d", systemError());
        return false;
    }
    return guarded(kSetValueLines, false, [&] {
        std::string q;
        if (!toUtf8(query, q)) return false;
        // Query and value are both converted before the tree is searched, so a conversion failure
        // cannot leave a partial edit.
        const std::string* v = value.utf8();
        if (!v) return false;
        auto selection = document_->select(q);
        // An empty selection and a selection without a node pointer both fail, but are logged
        // apart so the log shows which occurred.
        if (selection.count == 0) {
            log().logDebug(kComponent, L" setValueForXQuery... Node does not exists");
            return false;
        }
        if (!selection.first) {
            log().logDebug(kComponent, L" setValueForXQuery... failed in getting node pointer");
            return false;
        }
        // With three matching nodes only the first in the selection gets the new text; the other
        // two keep theirs.
        selection.first->setText(*v);
        return true;
    });
}

bool XMLParser::setValueForXQuery(const std::wstring& query, const std::string& utf8Value) {
    // The query stays wide in either case; the shortcut concerns the value alone.
    if (sameThroughWide(utf8Value)) return setFirstSelected(query, Text(utf8Value));
    std::wstring value;
    if (!utilUtf8ToWide(utf8Value, value)) {
        log().logError(kComponent, L"Failed to convert multibyte to wide");
        return false;
    }
    return setValueForXQuery(query, value);
}

bool XMLParser::setValueOfNode(const XMLNodePtr& node, const std::string& utf8Value) {
    // Kept for the body below, which picks its source string by it. The conversion comes before
    // the null tests, so unconvertible text is the reported failure even without a document or
    // node.
    const bool same = sameThroughWide(utf8Value);
    std::wstring value;
    if (!same && !utilUtf8ToWide(utf8Value, value)) {
        log().logError(kComponent, L"Failed to convert multibyte to wide");
        return false;
    }
    if (!document_) {
        log().logDebug(kComponent, L" setValueForXQuery... XMLParser not Initialized ...:%d", systemError());
        return false;
    }
    if (!node) {
        log().logDebug(kComponent, L" setValueForXQuery... Node does not exists");
        return false;
    }
    return guarded(kSetValueLines, false, [&] {
        // Refers to utf8Value or to the local `value`; both outlive the body. Wide text is
        // converted back to UTF-8 on the next line, which completes the trip.
        Text text = same ? Text(utf8Value) : Text(value);
        const std::string* v = text.utf8();
        if (!v) return false;
        node->setText(*v);
        return true;
    });
}
