// XML back end on libxml2.
#include "platform/xml_document.h"

#include <libxml/parser.h>
#include <libxml/tree.h>
#include <libxml/xpath.h>

namespace platform {
namespace {

struct DocFree { void operator()(xmlDoc* d) const { xmlFreeDoc(d); } };
struct XPathContextFree { void operator()(xmlXPathContext* c) const { xmlXPathFreeContext(c); } };
struct XPathObjectFree { void operator()(xmlXPathObject* o) const { xmlXPathFreeObject(o); } };
struct XmlCharFree { void operator()(xmlChar* s) const { xmlFree(s); } };

using DocPtr = std::unique_ptr<xmlDoc, DocFree>;
using XPathObjectPtr = std::unique_ptr<xmlXPathObject, XPathObjectFree>;

// No DTD loading, no entity substitution, no network: an input document cannot
// make the parser read a file or a URL. Errors stay off stderr.
constexpr int kParseOptions = XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING;

class Libxml2Document final : public XmlDocument {
public:
    explicit Libxml2Document(DocPtr doc) : doc_(std::move(doc)) {}

    std::optional<std::string> firstText(std::string_view xpath) const override {
        auto result = evaluate(xpath);
        if (!result || !result->nodesetval || result->nodesetval->nodeNr == 0) return std::nullopt;
        std::unique_ptr<xmlChar, XmlCharFree> text(xmlNodeGetContent(result->nodesetval->nodeTab[0]));
        return text ? std::string(reinterpret_cast<const char*>(text.get())) : std::string();
    }

    bool exists(std::string_view xpath) const override {
        auto result = evaluate(xpath);
        return result && result->nodesetval && result->nodesetval->nodeNr > 0;
    }

private:
    XPathObjectPtr evaluate(std::string_view xpath) const {
        std::unique_ptr<xmlXPathContext, XPathContextFree> ctx(xmlXPathNewContext(doc_.get()));
        if (!ctx) return nullptr;
        std::string expr(xpath);
        XPathObjectPtr obj(xmlXPathEvalExpression(reinterpret_cast<const xmlChar*>(expr.c_str()), ctx.get()));
        if (!obj || obj->type != XPATH_NODESET) return nullptr;
        return obj;
    }

    DocPtr doc_;
};

}  // namespace

std::unique_ptr<XmlDocument> XmlDocument::parse(std::string_view utf8) {
    if (utf8.size() > static_cast<std::size_t>(INT32_MAX)) return nullptr;
    DocPtr doc(xmlReadMemory(utf8.data(), static_cast<int>(utf8.size()), nullptr, "UTF-8", kParseOptions));
    if (!doc || !xmlDocGetRootElement(doc.get())) return nullptr;
    return std::make_unique<Libxml2Document>(std::move(doc));
}

}  // namespace platform
