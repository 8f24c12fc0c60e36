// XML document back end: DOM parsing and XPath 1.0 queries.
//
// Documents are parsed without loading DTDs, expanding external entities or
// touching the network: a document cannot pull in files or URLs.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

class XmlDocument {
public:
    // Parses UTF-8 text; nullptr when it is not a well-formed document.
    static std::unique_ptr<XmlDocument> parse(std::string_view utf8);
    virtual ~XmlDocument() = default;

    // Text content of the first node the query selects; nullopt when it selects none.
    virtual std::optional<std::string> firstText(std::string_view xpath) const = 0;
    virtual bool exists(std::string_view xpath) const = 0;
};

}  // namespace platform
