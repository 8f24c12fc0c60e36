#include "core/xml_parser.h"

#include "core/legacy_utilities.h"
#include "logging/legacy_logger.h"
#include "platform/xml_document.h"

namespace {
constexpr const wchar_t* kComponent = L"XMLParser";
}

XMLParser::XMLParser() = default;
XMLParser::~XMLParser() = default;

bool XMLParser::initWithXMLString(const std::wstring& text) {
    std::string utf8;
    if (!utilWideToUtf8(text.c_str(), utf8)) return false;
    return initWithXMLString(utf8);
}

bool XMLParser::initWithXMLString(const std::string& utf8) {
    auto doc = platform::XmlDocument::parse(utf8);
    if (!doc) return false;  // malformed or empty text; the earlier document stays
    document_ = std::move(doc);
    return true;
}

bool XMLParser::nodeExistsXQuery(const std::wstring& query) const {
    std::string q;
    return document_ && utilWideToUtf8(query.c_str(), q) && document_->exists(q);
}

bool XMLParser::stringValueForXQuery(const std::wstring& query, std::string& utf8Value) const {
    if (!document_) {
        Logger::getInstance().logDebug(kComponent, L"stringValueForXQuery ... XMLParser not Initialized ...");
        return false;
    }
    std::string q;
    if (!utilWideToUtf8(query.c_str(), q)) return false;
    auto text = document_->firstText(q);
    if (!text) return false;
    utf8Value = std::move(*text);
    return true;
}

bool XMLParser::stringValueForXQuery(const std::wstring& query, std::wstring& value) const {
    std::string utf8;
    if (!stringValueForXQuery(query, utf8)) return false;
    std::wstring wide;
    if (!utilUtf8ToWide(utf8, wide)) return false;
    value = std::move(wide);
    return true;
}
