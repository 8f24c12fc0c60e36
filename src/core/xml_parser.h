// Wrapper of one XML document for the legacy components: load from text, query
// by path, read node texts. Callers build one per task on their stack.
#pragma once

#include <memory>
#include <string>

namespace platform {
class XmlDocument;
}

class XMLParser {
public:
    XMLParser();
    ~XMLParser();
    XMLParser(const XMLParser&) = delete;
    XMLParser& operator=(const XMLParser&) = delete;

    // Loads the text; on success the new document replaces any earlier one.
    bool initWithXMLString(const std::wstring& text);
    bool initWithXMLString(const std::string& utf8);

    bool nodeExistsXQuery(const std::wstring& query) const;
    // Text of the first node the query selects; false (output unchanged) when none.
    bool stringValueForXQuery(const std::wstring& query, std::wstring& value) const;
    bool stringValueForXQuery(const std::wstring& query, std::string& utf8Value) const;

private:
    std::unique_ptr<platform::XmlDocument> document_;
};
