#include "storage/credential_parts.h"

#include <iterator>

namespace kesta::vor::internal {

std::vector<std::string> SplitDataIntoParts(std::string_view utf16le) {
    std::vector<std::string> parts;
    while (utf16le.size() > kCredentialPartBytes) {
        parts.emplace_back(utf16le.substr(0, kCredentialPartBytes));
        utf16le.remove_prefix(kCredentialPartBytes);
    }
    parts.emplace_back(utf16le);
    return parts;
}

std::wstring CredentialPartTarget(const std::wstring& target, std::size_t partNumber) {
    wchar_t digits[20];
    wchar_t* first = std::end(digits);
    do {
        *--first = static_cast<wchar_t>(L'0' + partNumber % 10);
        partNumber /= 10;
    } while (partNumber != 0);
    constexpr std::wstring_view kOpen = L"(Part";
    std::wstring name;
    name.reserve(target.size() + kOpen.size() + static_cast<std::size_t>(std::end(digits) - first) + 1);
    name.append(target).append(kOpen).append(first, std::end(digits)).push_back(L')');
    return name;
}

}  // namespace kesta::vor::internal
