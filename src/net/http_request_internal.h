// The parts of the current HTTP layer's send: URL cracking, the user's proxy
// for a URL and the choice of a proxy authentication scheme.
#pragma once

#include <cstdint>
#include <string>

namespace kesta::vor::internal {

struct CrackedUrl {
    std::wstring scheme;  // "http" or "https", lower case
    std::string host;
    std::uint16_t port = 0;  // the scheme's default when the URL names none
    std::wstring path;       // without the URL's own query part; "/" at least
};

// False for a URL that is not http or https with a host and a valid port.
bool CrackUrl(const std::wstring& url, CrackedUrl& out);

// The user's proxy for `url` (automatic detection, a configuration script,
// then the manual setting), as a proxy list text; false when there is none.
bool GetIEProxyInfo(const std::wstring& url, const std::wstring& scheme, std::wstring& proxy);

// The scheme to answer a proxy's challenge with: its first (preferred) offer
// when that is one we speak, else the strongest offered.
bool SelectProxyAuthScheme(const std::string& headerBlock, std::uint32_t& scheme);

}  // namespace kesta::vor::internal
