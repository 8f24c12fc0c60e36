// What a text must be to go into an HTTP header line. A CR or LF would end the
// line and start another header (or the body), and the other controls (NUL,
// DEL, ...) have no place in a field either. A tab may stand inside a value,
// as HTTP allows; bytes above 0x7F (UTF-8 of other scripts) pass as they are.
#pragma once

#include <string_view>

namespace platform {

inline bool isHeaderControl(unsigned long c) { return (c < 0x20 && c != '\t') || c == 0x7F; }

inline bool isHeaderText(std::string_view text) {
    for (const char c : text)
        if (isHeaderControl(static_cast<unsigned char>(c))) return false;
    return true;
}

inline bool isHeaderText(std::wstring_view text) {
    for (const wchar_t c : text)
        if (isHeaderControl(static_cast<unsigned long>(c))) return false;
    return true;
}

}  // namespace platform
