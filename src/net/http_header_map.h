// Header name to header value, both wide texts. Names are ordered by their
// UTF-16 code units, as the legacy layer was designed to see them (upper case
// before lower case, "Content-Type" before "User-Agent"); wide text holds code
// points here, which order differently only above U+FFFF. Inserting a name that
// is present keeps the first value.
#pragma once

#include <algorithm>
#include <cstddef>
#include <map>
#include <string>
#include <string_view>

struct Utf16CodeUnitLess {
    bool operator()(const std::wstring& a, const std::wstring& b) const {
        std::size_t i = 0, j = 0;
        unsigned pendingA = 0, pendingB = 0;  // low surrogates still to compare
        for (;;) {
            const bool endA = pendingA == 0 && i == a.size();
            const bool endB = pendingB == 0 && j == b.size();
            if (endA || endB) return endA && !endB;
            const unsigned ua = next(a, i, pendingA);
            const unsigned ub = next(b, j, pendingB);
            if (ua != ub) return ua < ub;
        }
    }

private:
    static unsigned next(const std::wstring& s, std::size_t& index, unsigned& pending) {
        if (pending != 0) {
            const unsigned unit = pending;
            pending = 0;
            return unit;
        }
        const auto cp = static_cast<unsigned long>(s[index++]);
        if (cp < 0x10000) return static_cast<unsigned>(cp);
        pending = 0xDC00 + static_cast<unsigned>((cp - 0x10000) & 0x3FF);
        return 0xD800 + static_cast<unsigned>((cp - 0x10000) >> 10);
    }
};

using HttpHeaderMap = std::map<std::wstring, std::wstring, Utf16CodeUnitLess>;

// HTTP header names are case-insensitive: the entry of that name, written
// exactly as given or else in any case, or end().
inline HttpHeaderMap::const_iterator findHttpHeader(const HttpHeaderMap& headers, std::wstring_view name) {
    if (auto exact = headers.find(std::wstring(name)); exact != headers.end()) return exact;
    const auto lower = [](wchar_t c) { return c >= L'A' && c <= L'Z' ? static_cast<wchar_t>(c - L'A' + L'a') : c; };
    return std::find_if(headers.begin(), headers.end(), [&](const auto& entry) {
        const std::wstring& candidate = entry.first;
        return candidate.size() == name.size() &&
               std::equal(candidate.begin(), candidate.end(), name.begin(),
                          [&](wchar_t a, wchar_t b) { return lower(a) == lower(b); });
    });
}

// The identity service's client headers of a legacy request, each only when
// its value is not empty.
inline void addClientHeaders(HttpHeaderMap& headers, const std::wstring& userAgent, const std::wstring& clientId) {
    if (!userAgent.empty()) headers.emplace(L"User-Agent", userAgent);
    if (!clientId.empty()) headers.emplace(L"X-TEV-ClientId", clientId);
}
