#include "storage/credential_parts.h"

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
    return target + L"(Part" + std::to_wstring(partNumber) + L")";
}

}  // namespace kesta::vor::internal
