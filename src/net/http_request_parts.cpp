// Texts of the current HTTP layer: proxy list entries and response header blocks.
#include <string>

#include "core/text_split.h"
#include "net/http_request.h"

namespace kesta::vor::internal {

// Both functions take text apart by its separators: a proxy entry is cut after its last "=" and
// then after its last "://", so "https=proxy:8080" gives "proxy:8080", and a header block is cut
// into lines.
std::wstring ExtractProxyHost(const std::wstring& entry) {
    auto afterLast = [](const std::wstring& text, const std::wstring& pattern) {
        const auto pieces = SplitByRegex(text, pattern);
        return pieces.empty() ? std::wstring() : pieces.back();
    };
    return afterLast(afterLast(entry, L"="), L"://");
}

bool ParseResponseHeaders(HttpHeaderList& headers, const std::wstring& block) {
    if (block.empty()) return false;
    std::size_t start = 0;
    while (start <= block.size()) {
        std::size_t end = block.find(L"\r\n", start);
        if (end == std::wstring::npos) end = block.size();
        const std::wstring line = block.substr(start, end - start);
        // Lines without a colon, such as "HTTP/1.1 200 OK" or the closing blank line, add nothing.
        if (const std::size_t colon = line.find(L':'); colon != std::wstring::npos)
            headers.emplace_back(line.substr(0, colon), line.substr(colon + 1));
        start = end + 2;
    }
    return true;
}

}  // namespace kesta::vor::internal
