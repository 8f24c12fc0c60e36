#include "logging/vor_log_record.h"

namespace kesta::vor::internal {

std::wstring MaskLogMessage(std::wstring_view message) {
    // A signed token: the header "eyJ..." and then the payload ".eyJ...".
    const std::size_t header = message.find(L"eyJ");
    if (header != std::wstring_view::npos && message.find(L".eyJ", header) != std::wstring_view::npos)
        return kTokenMessageSkipped;
    if (message.find(L"password=") != std::wstring_view::npos) return kMessageSkipped;
    return std::wstring(message);
}

std::wstring EscapeRecordValue(std::wstring_view value) {
    std::wstring out;
    out.reserve(value.size());
    AppendEscapedRecordValue(out, value);
    return out;
}

void AppendEscapedRecordValue(std::wstring& out, std::wstring_view value) {
    const auto isSpecial = [](wchar_t c) { return c == L'\\' || c == L'"' || c == L'\r' || c == L'\n'; };
    for (;;) {
        // Runs without anything to escape go in whole.
        std::size_t special = 0;
        while (special < value.size() && !isSpecial(value[special])) ++special;
        out.append(value.substr(0, special));
        if (special == value.size()) return;
        const wchar_t c = value[special];
        value.remove_prefix(special + 1);
        switch (c) {
            case L'\\': out += L"\\\\"; break;
            case L'"': out += L"\\\""; break;
            case L'\r': out += L"\\r"; break;
            case L'\n': out += L"\\n"; break;
            default: out += c;
        }
    }
}

}  // namespace kesta::vor::internal
