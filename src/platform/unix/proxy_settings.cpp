#include "platform/proxy_settings.h"

#include <cstdlib>
#include <string_view>

#include "platform/errors.h"
#include "platform/https_client.h"
#include "platform/text.h"

namespace platform {
namespace {

// The lower-case name wins; a variable set to nothing counts as unset, so the upper-case one is
// tried next.
std::wstring variable(const char* lower, const char* upper) {
    for (const char* name : {lower, upper}) {
        const char* value = std::getenv(name);
        if (value && *value) return utf8ToWideLenient(value);
    }
    return std::wstring();
}

// "user:secret@host:port" becomes "host:port" in every entry, with or without
// a scheme= prefix or a scheme:// part. Entries end where the client's reading
// of the list ends them (a semicolon or a blank), each separator kept.
std::wstring withoutCredentials(std::wstring_view text) {
    std::wstring out;
    std::size_t start = 0;
    while (start <= text.size()) {
        std::size_t end = text.find_first_of(L"; \t", start);
        if (end == std::wstring_view::npos) end = text.size();
        std::wstring entry(text.substr(start, end - start));
        std::size_t authority = 0;
        const std::size_t scheme = entry.find(L"://");
        const std::size_t equals = entry.find(L'=');
        if (scheme != std::wstring::npos) authority = scheme + 3;
        else if (equals != std::wstring::npos) authority = equals + 1;
        const std::size_t slash = entry.find(L'/', authority);
        const std::size_t at = entry.rfind(L'@', slash == std::wstring::npos ? std::wstring::npos : slash);
        if (at != std::wstring::npos && at >= authority) entry.erase(authority, at + 1 - authority);
        out += entry;
        if (end == text.size()) break;
        out += text[end];
        start = end + 1;
    }
    return out;
}

}  // namespace

bool currentUserProxySettings(UserProxySettings& settings) {
    // With no variable set both fields stay empty and the call still succeeds.
    settings = UserProxySettings{};
    settings.proxy = withoutCredentials(variable("https_proxy", "HTTPS_PROXY"));
    settings.proxyBypass = variable("no_proxy", "NO_PROXY");
    for (wchar_t& c : settings.proxyBypass)
        if (c == L',') c = L';';
    return true;
}

bool discoverProxyForUrl(const std::wstring&, const std::wstring&, std::wstring& proxy) {
    proxy.clear();
    setLastError(kHttpErrorAutoDetectionFailed);
    return false;
}

}  // namespace platform
