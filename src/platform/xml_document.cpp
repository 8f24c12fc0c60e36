// Back-end independent conveniences of XmlDocument.
#include "platform/xml_document.h"

namespace platform {

std::optional<std::string> XmlDocument::firstText(std::string_view xpath) const {
    try {
        auto selection = select(xpath);
        // A match whose node cannot be handed out also gives nullopt here, while exists answers
        // true for it because that one looks at the count.
        if (!selection.first) return std::nullopt;
        return selection.first->text();
    } catch (const XmlError&) {
        return std::nullopt;
    }
}

bool XmlDocument::exists(std::string_view xpath) const {
    try {
        return select(xpath).count > 0;
    } catch (const XmlError&) {
        return false;
    }
}

}  // namespace platform
