// Header lines as the HTTP layers read them: names compared without case,
// values without their surrounding blanks.
#pragma once

#include <cctype>
#include <string_view>

inline bool sameHeaderName(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

// Without leading blanks and tabs, and without trailing ones or a line end.
inline std::string_view trimmedHeaderText(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r' || text.back() == '\n'))
        text.remove_suffix(1);
    return text;
}

// The name of a "Name: value" line.
inline std::string_view headerNameOf(std::string_view line) {
    return trimmedHeaderText(line.substr(0, line.find(':')));
}
