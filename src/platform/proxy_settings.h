// The user's proxy settings, and automatic proxy discovery.
#pragma once

#include <string>

namespace platform {

struct UserProxySettings {
    bool autoDetect = false;
    std::wstring autoConfigUrl;
    // The manual proxy: "host:port", a URL, or "scheme=host:port" entries
    // separated by ";".
    std::wstring proxy;
    // Hosts reached directly, separated by ";".
    std::wstring proxyBypass;
};

// The standard variables: https_proxy (else HTTPS_PROXY) as the manual proxy,
// no_proxy (else NO_PROXY) as the bypass list; automatic detection off and no
// configuration script. Credentials written into the proxy text are dropped:
// the library keeps its own. Always true.
bool currentUserProxySettings(UserProxySettings& settings);

// The proxy for `url` by automatic detection (an empty `autoConfigUrl`) or
// from a configuration script. Neither is available here: false, with
// lastError() kHttpErrorAutoDetectionFailed.
bool discoverProxyForUrl(const std::wstring& url, const std::wstring& autoConfigUrl, std::wstring& proxy);

}  // namespace platform
