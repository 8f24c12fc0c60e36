/*
 * Maps a named object's name to a path: the prefix picks the user's or the machine's folder, and
 * the rest becomes one escaped file name plus the extension.
 */
#include "platform/unix/named_object_path.h"

#include <string>

#include "platform/text.h"

namespace platform::unix_named {

std::optional<fs::path> namedObjectFile(std::wstring_view name, std::string_view extension) {
    fs::path folder = userNamedObjectFolder();
    constexpr std::wstring_view kLocal = L"Local\\";
    constexpr std::wstring_view kGlobal = L"Global\\";
    if (name.substr(0, kLocal.size()) == kLocal) {
        name.remove_prefix(kLocal.size());
    } else if (name.substr(0, kGlobal.size()) == kGlobal) {
        name.remove_prefix(kGlobal.size());
        folder = machineNamedObjectFolder();
    }
    // No folder when the temp folder of the user's own failed its check.
    if (name.empty() || folder.empty()) return std::nullopt;
    auto utf8 = wideToUtf8(name);
    if (!utf8) return std::nullopt;
    std::string file;
    static const char* kHex = "0123456789ABCDEF";
    for (unsigned char c : *utf8) {
        // A dot is escaped only in first place, so the name ..\x becomes %2E.%5Cx and can be
        // neither a parent folder nor a hidden file. The percent sign is escaped too, so different
        // names in one folder keep different files.
        bool safe = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                    c == '_' || c == '{' || c == '}' || (c == '.' && !file.empty());
        if (safe) {
            file.push_back(static_cast<char>(c));
        } else {
            file.push_back('%');
            file.push_back(kHex[c >> 4]);
            file.push_back(kHex[c & 15]);
        }
    }
    file.append(extension);
    return folder / file;
}

}  // namespace platform::unix_named
