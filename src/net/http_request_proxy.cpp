// URL cracking, proxy discovery and the proxy authentication scheme of the
// current HTTP layer.
#include <cwctype>
#include <string>
#include <string_view>

#include "core/text_conversion.h"
#include "core/text_split.h"
#include "core/vor_lib_factory.h"
#include "logging/vor_logger.h"
#include "net/header_text.h"
#include "net/http_request.h"
#include "net/http_request_internal.h"
#include "platform/https_client.h"
#include "platform/proxy_settings.h"

namespace kesta::vor::internal {

namespace {

// Prepares what the send needs to know before and between its tries: where a URL points, which
// proxy leads there and how to answer that proxy's challenge. CrackUrl comes first, and its
// lower-case scheme is then what GetIEProxyInfo looks for in the manual proxy list.
// SelectProxyAuthScheme is used later, on the header block of a 407 answer. Each reports through
// its bool result, and the functions share no state.
std::wstring Lower(std::wstring text) {
    for (wchar_t& c : text) c = static_cast<wchar_t>(std::towlower(static_cast<std::wint_t>(c)));
    return text;
}

// Zero means an unknown name, which lets the caller test the result directly as a condition.
std::uint32_t SchemeNamed(std::string_view name) {
    if (sameHeaderName(name, "Negotiate")) return platform::kHttpAuthNegotiate;
    if (sameHeaderName(name, "NTLM")) return platform::kHttpAuthNtlm;
    if (sameHeaderName(name, "Passport1.4")) return platform::kHttpAuthPassport;
    if (sameHeaderName(name, "Digest")) return platform::kHttpAuthDigest;
    if (sameHeaderName(name, "Basic")) return platform::kHttpAuthBasic;
    return 0;
}

}  // namespace

// Works on a local copy and assigns it at the end, so `out` is unchanged when the URL is refused.
bool CrackUrl(const std::wstring& url, CrackedUrl& out) {
    const std::size_t schemeEnd = url.find(L"://");
    if (schemeEnd == std::wstring::npos) return false;
    CrackedUrl cracked;
    cracked.scheme = Lower(url.substr(0, schemeEnd));
    if (cracked.scheme != L"http" && cracked.scheme != L"https") return false;
    const std::size_t authorityStart = schemeEnd + 3;
    const std::size_t authorityEnd = url.find_first_of(L"/?#", authorityStart);
    // With no "/", "?" or "#" the end is npos; the count is then larger than the text and substr
    // stops at its end.
    std::wstring authority = url.substr(authorityStart, authorityEnd - authorityStart);
    // Drops a user and password part. The last "@" is used, so an earlier one inside that part
    // does not end up in the host.
    if (const std::size_t at = authority.rfind(L'@'); at != std::wstring::npos) authority.erase(0, at + 1);
    std::wstring host = authority;
    cracked.port = cracked.scheme == L"https" ? 443 : 80;
    // A colon followed by "]" belongs to an IPv6 address and not to a port: "[::1]" keeps the
    // default port, while "[::1]:8080" gives 8080. The brackets stay in the host.
    if (const std::size_t colon = authority.rfind(L':');
        colon != std::wstring::npos && authority.find(L']', colon) == std::wstring::npos) {
        host = authority.substr(0, colon);
        const std::wstring port = authority.substr(colon + 1);
        // The limit of five digits keeps stoul within its range, so it cannot throw. "host:" is
        // refused for its empty port, and 99999 passes here but fails the range check below.
        if (port.empty() || port.size() > 5 || port.find_first_not_of(L"0123456789") != std::wstring::npos)
            return false;
        const unsigned long value = std::stoul(port);
        if (value == 0 || value > 65535) return false;
        cracked.port = static_cast<std::uint16_t>(value);
    }
    if (host.empty() || !WideToUtf8(host, cracked.host)) return false;
    if (authorityEnd != std::wstring::npos && url[authorityEnd] == L'/') {
        const std::size_t pathEnd = url.find_first_of(L"?#", authorityEnd);
        cracked.path = url.substr(authorityEnd, pathEnd - authorityEnd);
    }
    if (cracked.path.empty()) cracked.path = L"/";
    out = std::move(cracked);
    return true;
}

// The sources are tried in a fixed order, and a later one is used only if the earlier ones were
// off or failed. `proxy` is cleared first, so it is empty whenever the result is false.
bool GetIEProxyInfo(const std::wstring& url, const std::wstring& scheme, std::wstring& proxy) {
    static constexpr char kOperation[] = "GetIEProxyInfo";
    AbstractLogger* log = GetLogger("HttpRequestWin");
    proxy.clear();
    if (url.empty()) {
        if (log) log->Error("", "%s : Empty target URL", kOperation);
        return false;
    }
    platform::UserProxySettings settings;
    if (!platform::currentUserProxySettings(settings)) {
        if (log) log->Error("", "%s : Failed to IE proxy config for current user", kOperation);
        return false;
    }
    std::wstring discovered;
    bool found = false;
    if (settings.autoDetect) {
        if (log) log->Info("%s found auto proxy detection configuration", kOperation);
        found = platform::discoverProxyForUrl(url, L"", discovered);
        if (!found && log)
            log->Error("", "%s : Failed to get proxy for url, error %lu", kOperation,
                       static_cast<unsigned long>(platform::lastError()));
    }
    if (!found && !settings.autoConfigUrl.empty()) {
        if (log) log->Info("%s found pac proxy configuration", kOperation);
        found = platform::discoverProxyForUrl(url, settings.autoConfigUrl, discovered);
        if (!found && log)
            log->Error("", "%s : Failed to get proxy for url, error %lu", kOperation,
                       static_cast<unsigned long>(platform::lastError()));
    }
    // A successful discovery is final even if its text is empty: that counts as no proxy, and the
    // manual setting is not consulted.
    if (found) {
        proxy = discovered;
        return !proxy.empty();
    }
    if (settings.proxy.empty()) return false;
    if (log) log->Info("%s found direct proxy configuration", kOperation);
    const auto entries = SplitByRegex(settings.proxy, L";");
    if (entries.empty()) return false;
    std::wstring host;
    // The first entry containing the scheme wins. For "https" and "http=a:80;https=b:81" that is
    // the second entry, which gives "b:81".
    for (const std::wstring& entry : entries)
        if (entry.find(scheme) != std::wstring::npos) {
            host = ExtractProxyHost(entry);
            break;
        }
    // A plain setting such as "proxy:8080" names no scheme, so nothing matched above and the first
    // entry serves for every URL.
    if (host.empty()) host = ExtractProxyHost(entries.front());
    proxy = host;
    return !proxy.empty();
}

// `scheme` receives exactly one scheme, and is left alone when the result is false.
bool SelectProxyAuthScheme(const std::string& headerBlock, std::uint32_t& scheme) {
    std::uint32_t offered = 0;
    if (!platform::proxyAuthSchemesOffered(headerBlock, offered)) return false;
    // The proxy's own first choice wins when it is one we speak.
    std::size_t start = 0;
    while (start < headerBlock.size()) {
        std::size_t end = headerBlock.find('\n', start);
        if (end == std::string::npos) end = headerBlock.size();
        const std::string_view line(headerBlock.data() + start, end - start);
        // Moved on before the checks below, because their `continue` would otherwise read the same
        // line again.
        start = end + 1;
        const std::size_t colon = line.find(':');
        if (colon == std::string_view::npos || !sameHeaderName(trimmedHeaderText(line.substr(0, colon)), "Proxy-Authenticate"))
            continue;
        const std::string_view value = trimmedHeaderText(line.substr(colon + 1));
        // The scheme name ends at the first blank or comma, so "Digest realm=..." is looked up as
        // "Digest". A bare "NTLM" is taken whole.
        if (const std::uint32_t first = SchemeNamed(value.substr(0, value.find_first_of(" ,")))) {
            scheme = first;
            return true;
        }
        // Only the first Proxy-Authenticate line can state the proxy's preference. If its scheme
        // is unknown, the choice falls to the ordered list below.
        break;
    }
    for (std::uint32_t candidate : {platform::kHttpAuthNegotiate, platform::kHttpAuthNtlm, platform::kHttpAuthPassport,
                                    platform::kHttpAuthDigest, platform::kHttpAuthBasic})
        if (offered & candidate) {
            scheme = candidate;
            return true;
        }
    return false;
}

}  // namespace kesta::vor::internal
