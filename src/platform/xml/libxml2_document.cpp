// XML back end on libxml2.
#include "platform/xml_document.h"

#include <libxml/parser.h>
#include <libxml/xmlmemory.h>
#include <libxml/tree.h>
#include <libxml/xmlsave.h>
#include <libxml/xpath.h>

#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <unordered_set>
#include <utility>
#include <vector>

#include "platform/text.h"
#include "platform/xml/compiled_queries.h"

namespace platform {
namespace {

struct DocFree { void operator()(xmlDoc* d) const { xmlFreeDoc(d); } };
struct ParserContextFree { void operator()(xmlParserCtxt* c) const { xmlFreeParserCtxt(c); } };
struct XPathContextFree { void operator()(xmlXPathContext* c) const { xmlXPathFreeContext(c); } };
struct XPathObjectFree { void operator()(xmlXPathObject* o) const { xmlXPathFreeObject(o); } };
struct XmlCharFree { void operator()(xmlChar* s) const { xmlFree(s); } };
struct BufferFree { void operator()(xmlBuffer* b) const { xmlBufferFree(b); } };
struct NodeFree { void operator()(xmlNode* n) const { xmlFreeNode(n); } };
struct SaveContextClose { void operator()(xmlSaveCtxt* s) const { xmlSaveClose(s); } };

using DocPtr = std::unique_ptr<xmlDoc, DocFree>;
using XPathObjectPtr = std::unique_ptr<xmlXPathObject, XPathObjectFree>;
using XmlCharPtr = std::unique_ptr<xmlChar, XmlCharFree>;
using BufferPtr = std::unique_ptr<xmlBuffer, BufferFree>;
using NodePtr = std::unique_ptr<xmlNode, NodeFree>;  // a node outside any tree
using SaveContextPtr = std::unique_ptr<xmlSaveCtxt, SaveContextClose>;

// No DTD loading, no entity substitution, no network: an input document cannot
// make the parser read a file or a URL; libxml2's entity amplification limits
// stay on (no XML_PARSE_HUGE). Errors stay off stderr. Whitespace-only text
// between elements is dropped, as the DOM the legacy callers were written for
// does by default. The text reaches us as UTF-8 whatever its declaration says.
constexpr int kParseOptions = XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING | XML_PARSE_NOBLANKS |
                              XML_PARSE_IGNORE_ENC;

const xmlChar* xc(const std::string& s) { return reinterpret_cast<const xmlChar*>(s.c_str()); }

[[noreturn]] void throwOutOfMemory() {
    setLastError(kErrorNotEnoughMemory);
    throw XmlError(kE_OUTOFMEMORY, "libxml2 allocation failed");
}

[[noreturn]] void throwFailure(const char* what) { throw XmlError(kE_FAIL, what); }

bool isXmlName(const std::string& name) { return !name.empty() && xmlValidateName(xc(name), 0) == 0; }

bool nameIs(const xmlChar* name, std::string_view wanted) {
    return name && std::string_view(reinterpret_cast<const char*>(name)) == wanted;
}

// libxml2 frees its global state (dictionaries, encoding handlers, thread
// keys) when it is unloaded at exit, under workers that may still be parsing,
// unless the program chose its own allocator. So, when nobody has, it gets one
// that forwards to the C library's: the same memory, and no teardown at exit.
void* forwardMalloc(size_t size) { return std::malloc(size); }
void* forwardRealloc(void* block, size_t size) { return std::realloc(block, size); }
void forwardFree(void* block) { std::free(block); }
char* forwardStrdup(const char* text) { return ::strdup(text); }

void keepLibxml2UntilExit() {
    xmlFreeFunc freeFunc = nullptr;
    xmlMallocFunc mallocFunc = nullptr;
    xmlReallocFunc reallocFunc = nullptr;
    xmlStrdupFunc strdupFunc = nullptr;
    if (xmlMemGet(&freeFunc, &mallocFunc, &reallocFunc, &strdupFunc) == 0 && freeFunc == &std::free)
        xmlMemSetup(forwardFree, forwardMalloc, forwardRealloc, forwardStrdup);
}

void initLibxml2() {
    static const bool initialised = [] {
        keepLibxml2UntilExit();
        xmlInitParser();
        return true;
    }();
    (void)initialised;
}

bool startsWithDeclaration(std::string_view text) {
    if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
    return text.size() > 5 && text.substr(0, 5) == "<?xml" &&
           (text[5] == ' ' || text[5] == '\t' || text[5] == '\r' || text[5] == '\n');
}

// The libxml2 document together with every node that is outside its tree
// (created and not yet appended, or removed). Handles point into both, so the
// nodes are freed only when the last handle and the document have gone.
struct DocState {
    DocState(DocPtr d, bool declaration) : doc(std::move(d)), hadDeclaration(declaration) {}
    ~DocState() {
        // Before the document: detached nodes may use its dictionary. A node with
        // a parent lives in a tree that is freed with that tree, so only the tops
        // are freed, and all of them are found before any is freed.
        std::vector<xmlNode*> tops;
        for (xmlNode* node : detached)
            if (node->parent == nullptr) tops.push_back(node);
        for (xmlNode* node : tops) xmlFreeNode(node);
    }
    DocState(const DocState&) = delete;
    DocState& operator=(const DocState&) = delete;

    void detach(xmlNode* node) {
        detached.insert(node);
        xmlUnlinkNode(node);
    }

    DocPtr doc;
    bool hadDeclaration;
    std::unordered_set<xmlNode*> detached;
    // Counts the changes to the tree, so that a query's answer can be kept until the next.
    std::uint64_t edits = 0;
};

std::string serializeTree(xmlNode* node) {
    BufferPtr buffer(xmlBufferCreate());
    if (!buffer) throwOutOfMemory();
    {
        // With an encoding named, non-ASCII text is written as itself rather than
        // as character references.
        SaveContextPtr save(xmlSaveToBuffer(buffer.get(), "UTF-8", XML_SAVE_NO_DECL));
        if (!save) throwOutOfMemory();
        long written = node->type == XML_DOCUMENT_NODE ? xmlSaveDoc(save.get(), reinterpret_cast<xmlDoc*>(node))
                                                       : xmlSaveTree(save.get(), node);
        if (written < 0) throwFailure("serialisation failed");
        if (xmlSaveFlush(save.get()) < 0) throwFailure("serialisation failed");
    }
    return std::string(reinterpret_cast<const char*>(xmlBufferContent(buffer.get())),
                       static_cast<std::size_t>(xmlBufferLength(buffer.get())));
}

std::string serializeDocument(const DocState& state) {
    std::string out;
    xmlDoc* doc = state.doc.get();
    if (state.hadDeclaration) {
        out = "<?xml version=\"";
        out += doc->version ? reinterpret_cast<const char*>(doc->version) : "1.0";
        out += '"';
        if (doc->standalone == 1) out += " standalone=\"yes\"";
        if (doc->standalone == 0) out += " standalone=\"no\"";
        // No encoding: the text is handed on as wide or UTF-8 text, not as these bytes.
        out += "?>\n";
    }
    return out + serializeTree(reinterpret_cast<xmlNode*>(doc));
}

class Libxml2Node final : public XmlNode {
public:
    Libxml2Node(std::shared_ptr<DocState> state, xmlNode* node) : state_(std::move(state)), node_(node) {}

    std::string text() const override {
        XmlCharPtr content(xmlNodeGetContent(node_));
        return content ? std::string(reinterpret_cast<const char*>(content.get())) : std::string();
    }

    void setText(std::string_view utf8) override {
        // Text XML cannot carry would make the document unreadable.
        const std::string value = xmlCharactersOnly(utf8);
        ++state_->edits;
        switch (node_->type) {
        case XML_ELEMENT_NODE: {
            // Children are detached, not freed: handles may still refer to them.
            while (node_->children) state_->detach(node_->children);
            if (value.empty()) return;
            NodePtr text(xmlNewDocText(state_->doc.get(), xc(value)));
            if (!text) throwOutOfMemory();
            if (!xmlAddChild(node_, text.get())) throwFailure("cannot add text");
            text.release();  // now owned by the tree
            return;
        }
        case XML_ATTRIBUTE_NODE: {
            auto* attr = reinterpret_cast<xmlAttr*>(node_);
            if (!attr->parent) throwFailure("attribute without element");
            if (!xmlSetNsProp(attr->parent, attr->ns, attr->name, xc(value))) throwOutOfMemory();
            return;
        }
        case XML_TEXT_NODE:
        case XML_CDATA_SECTION_NODE:
        case XML_COMMENT_NODE:
        case XML_PI_NODE:
            // These hold their content verbatim; no entity parsing happens here.
            xmlNodeSetContent(node_, xc(value));
            return;
        default:
            throwFailure("node type has no settable text");
        }
    }

    void appendChild(XmlNode& child) override {
        auto* other = dynamic_cast<Libxml2Node*>(&child);
        if (!other || other->state_ != state_) throwFailure("node belongs to another document");
        xmlNode* node = other->node_;
        if (node->type != XML_ELEMENT_NODE) throwFailure("only elements can be appended");
        if (node_->type == XML_DOCUMENT_NODE) {
            if (xmlDocGetRootElement(state_->doc.get())) throwFailure("document has a root element already");
        } else if (node_->type != XML_ELEMENT_NODE) {
            throwFailure("node cannot have children");
        }
        for (xmlNode* p = node_; p; p = p->parent)
            if (p == node) throwFailure("node is an ancestor of the parent");
        ++state_->edits;
        if (node->parent) state_->detach(node);
        if (!xmlAddChild(node_, node)) throwFailure("cannot append node");
    }

    bool removeFromParent() override {
        if (node_->parent == nullptr || node_->type == XML_ATTRIBUTE_NODE || node_->type == XML_DOCUMENT_NODE)
            return false;
        ++state_->edits;
        state_->detach(node_);
        return true;
    }

    bool setAttribute(std::string_view name, std::string_view value) override {
        const std::string n(name), v = xmlCharactersOnly(value);
        if (node_->type != XML_ELEMENT_NODE || !isXmlName(n)) return false;
        ++state_->edits;
        if (!xmlSetProp(node_, xc(n), xc(v))) throwOutOfMemory();
        return true;
    }

    std::string serialize() const override {
        return node_->type == XML_DOCUMENT_NODE ? serializeDocument(*state_) : serializeTree(node_);
    }

    std::optional<std::string> attribute(std::string_view name) const override {
        if (node_->type != XML_ELEMENT_NODE) return std::nullopt;
        // Declared defaults do not count: queries do not see them either.
        for (xmlAttr* a = node_->properties; a; a = a->next) {
            if (a->ns || !nameIs(a->name, name)) continue;
            XmlCharPtr value(xmlNodeGetContent(reinterpret_cast<xmlNode*>(a)));
            return value ? std::string(reinterpret_cast<const char*>(value.get())) : std::string();
        }
        return std::nullopt;
    }

    std::vector<XmlNodeRef> childElements(std::string_view name) const override {
        std::vector<XmlNodeRef> found;
        if (node_->type != XML_ELEMENT_NODE && node_->type != XML_DOCUMENT_NODE) return found;
        for (xmlNode* c = node_->children; c; c = c->next)
            if (c->type == XML_ELEMENT_NODE && !c->ns && nameIs(c->name, name))
                found.push_back(std::make_shared<Libxml2Node>(state_, c));
        return found;
    }

    xmlNode* raw() const { return node_; }

private:
    std::shared_ptr<DocState> state_;
    xmlNode* node_;
};

class Libxml2Document final : public XmlDocument {
public:
    explicit Libxml2Document(std::shared_ptr<DocState> state) : state_(std::move(state)) {}

    XmlSelection select(std::string_view xpath) const override {
        const xmlXPathObject* obj = evaluate(xpath);
        XmlSelection selection;
        if (!obj->nodesetval || obj->nodesetval->nodeNr <= 0) return selection;
        selection.count = static_cast<std::size_t>(obj->nodesetval->nodeNr);
        xmlNode* first = obj->nodesetval->nodeTab[0];
        // Namespace nodes in a result are copies owned by the result object.
        if (first && first->type != XML_NAMESPACE_DECL) selection.first = handle(first);
        return selection;
    }

    std::vector<XmlNodeRef> selectAll(std::string_view xpath) const override {
        const xmlXPathObject* obj = evaluate(xpath);
        std::vector<XmlNodeRef> nodes;
        if (!obj->nodesetval) return nodes;
        for (int i = 0; i < obj->nodesetval->nodeNr; ++i) {
            xmlNode* node = obj->nodesetval->nodeTab[i];
            if (node && node->type != XML_NAMESPACE_DECL) nodes.push_back(handle(node));
        }
        return nodes;
    }

    XmlNodeRef root() const override {
        xmlNode* r = xmlDocGetRootElement(state_->doc.get());
        return r ? handle(r) : nullptr;
    }

    XmlNodeRef createElement(std::string_view name, std::string_view text) override {
        std::string n(name);
        if (!isXmlName(n)) throwFailure("not an XML name");
        xmlNode* element = xmlNewDocNode(state_->doc.get(), nullptr, xc(n), nullptr);
        if (!element) throwOutOfMemory();
        state_->detached.insert(element);  // owned from here on, whatever follows
        XmlNodeRef ref = handle(element);
        if (!text.empty()) ref->setText(text);
        return ref;
    }

    std::string serialize() const override { return serializeDocument(*state_); }

private:
    XmlNodeRef handle(xmlNode* node) const { return std::make_shared<Libxml2Node>(state_, node); }

    // A node set, valid until the next evaluation; throws for a query the engine
    // rejects or one that selects no nodes. The legacy callers ask a query twice
    // in a row (does it exist, then set it): the answer is kept until the tree
    // changes.
    const xmlXPathObject* evaluate(std::string_view xpath) const {
        if (last_ && lastEdits_ == state_->edits && lastQuery_ == xpath) return last_.get();
        last_.reset();
        if (!context_) {
            context_.reset(xmlXPathNewContext(state_->doc.get()));
            if (!context_) throwOutOfMemory();
            context_->error = [](void*, xmlError*) {};  // rejected queries are reported by the throw below
        }
        // Relative paths start at the document node, so "UserData/UserID" finds
        // the children of the root element "UserData"; an evaluation may leave
        // the context elsewhere.
        context_->node = reinterpret_cast<xmlNode*>(state_->doc.get());
        context_->contextSize = -1;
        context_->proximityPosition = -1;
        const xml::LentQuery query(xpath, context_.get());
        if (!query.get()) throwFailure("query rejected");
        XPathObjectPtr obj(xmlXPathCompiledEval(query.get(), context_.get()));
        if (!obj) throwFailure("query rejected");
        if (obj->type != XPATH_NODESET) throwFailure("query does not select nodes");
        lastQuery_ = xpath;
        lastEdits_ = state_->edits;
        last_ = std::move(obj);
        return last_.get();
    }

    std::shared_ptr<DocState> state_;
    // One per document, made at its first query: a context costs more than most queries.
    mutable std::unique_ptr<xmlXPathContext, XPathContextFree> context_;
    mutable std::string lastQuery_;
    mutable std::uint64_t lastEdits_ = 0;
    mutable XPathObjectPtr last_;  // declared after the context: freed before it
};

}  // namespace

std::unique_ptr<XmlDocument> XmlDocument::parse(std::string_view utf8, XmlParseResult* result) {
    XmlParseResult ignored;
    XmlParseResult& status = result ? *result : ignored;
    status = XmlParseResult::notWellFormed;
    if (utf8.size() > static_cast<std::size_t>(INT_MAX)) return nullptr;

    initLibxml2();
    std::unique_ptr<xmlParserCtxt, ParserContextFree> ctxt(xmlNewParserCtxt());
    if (!ctxt) {
        setLastError(kErrorNotEnoughMemory);
        status = XmlParseResult::engineUnavailable;
        return nullptr;
    }
    DocPtr doc(xmlCtxtReadMemory(ctxt.get(), utf8.data(), static_cast<int>(utf8.size()), nullptr, "UTF-8",
                                 kParseOptions));
    // Namespace errors (an undeclared prefix) are not fatal to libxml2, but such
    // a document is not well-formed for our callers.
    if (!doc || !ctxt->wellFormed || !ctxt->nsWellFormed || !xmlDocGetRootElement(doc.get())) return nullptr;

    auto state = std::make_shared<DocState>(std::move(doc), startsWithDeclaration(utf8));
    status = XmlParseResult::ok;
    return std::make_unique<Libxml2Document>(std::move(state));
}

}  // namespace platform
