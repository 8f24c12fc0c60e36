/*
 * Cuts a value's bytes into credential-sized parts and builds the numbered name each part is
 * stored under.
 */
#include "storage/credential_parts.h"

#include "platform/text.h"

namespace kesta::vor::internal {

std::vector<std::string> SplitDataIntoParts(std::string_view utf16le) {
    std::vector<std::string> parts;
    // 6000 bytes give parts of 2440, 2440 and 1120. The strict comparison keeps an exact multiple
    // from ending in an extra empty part.
    while (utf16le.size() > kCredentialPartBytes) {
        parts.emplace_back(utf16le.substr(0, kCredentialPartBytes));
        utf16le.remove_prefix(kCredentialPartBytes);
    }
    parts.emplace_back(utf16le);
    return parts;
}

std::wstring CredentialPartTarget(const std::wstring& target, std::size_t partNumber) {
    platform::DecimalDigits buffer;
    const std::wstring_view digits = platform::decimalText(partNumber, buffer);
    constexpr std::wstring_view kOpen = L"(Part";
    std::wstring name;
    name.reserve(target.size() + kOpen.size() + digits.size() + 1);
    name.append(target).append(kOpen).append(digits).push_back(L')');
    return name;
}

}  // namespace kesta::vor::internal
