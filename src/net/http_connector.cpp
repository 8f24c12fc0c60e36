#include "net/http_connector.h"

#include <cstring>
#include <cwctype>
#include <memory>
#include <string_view>
#include <vector>

#include "core/legacy_utilities.h"
#include "logging/legacy_logger.h"
#include "net/https_settings.h"
#include "net/winhttp_callback.h"
#include "net/winhttp_request.h"
#include "platform/errors.h"
#include "platform/event.h"
#include "platform/https_client.h"
#include "platform/proxy_settings.h"
#include "platform/text.h"

namespace {

constexpr const char* kComponent = "HTTPConnector";
// GetIEProxyInfo receives only a pointer and relies on this size, so a buffer passed to it must
// hold at least this many characters.
constexpr std::size_t kProxyBufferChars = 256;
constexpr std::size_t kHostNameChars = 256;

Logger& log() { return Logger::getInstance(); }

std::string utf8(std::wstring_view text) { return platform::wideToUtf8Lenient(text); }

// Lengths are compared first, so a name that is merely a prefix of the other does not match, and
// the loop can index both texts with one counter.
bool sameNameNoCase(std::wstring_view a, std::wstring_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (std::towlower(static_cast<wint_t>(a[i])) != std::towlower(static_cast<wint_t>(b[i]))) return false;
    return true;
}

// Cookies may carry session secrets that do not look like tokens, so their
// values stay out of the log.
std::string headerBlockForLog(const std::wstring& block) {
    // The block is copied line by line, line ends included, so the log shows the same layout.
    // "Set-Cookie: a=b" comes out as "Set-Cookie: (not logged)".
    std::wstring out;
    std::size_t start = 0;
    while (start < block.size()) {
        std::size_t end = block.find(L"\r\n", start);
        const bool last = end == std::wstring::npos;
        if (last) end = block.size();
        std::wstring_view line(block.data() + start, end - start);
        const std::size_t colon = line.find(L':');
        if (colon != std::wstring_view::npos &&
            (sameNameNoCase(line.substr(0, colon), L"Set-Cookie") ||
             sameNameNoCase(line.substr(0, colon), L"Set-Cookie2"))) {
            out.append(line.substr(0, colon + 1)).append(L" (not logged)");
        } else {
            out.append(line);
        }
        if (!last) out.append(L"\r\n");
        // A line without CRLF is the last one; setting start to the block's end stops the loop.
        // Otherwise the two characters of the line end are skipped.
        start = last ? end : end + 2;
    }
    return utf8(out);
}

// The first scheme of the supported set in the order of preference.
std::uint32_t chooseProxyScheme(std::uint32_t supported) {
    // The set is a bit mask and the first hit wins: with Basic and NTLM both offered, NTLM is
    // returned. 0 means that none of the listed schemes is offered.
    for (std::uint32_t scheme : {platform::kHttpAuthNegotiate, platform::kHttpAuthNtlm, platform::kHttpAuthPassport,
                                 platform::kHttpAuthDigest, platform::kHttpAuthBasic})
        if (supported & scheme) return scheme;
    return 0;
}

// Gives -1 for a character that is no hexadecimal digit, so callers have to test the sign before
// they calculate with it.
int hexValue(wchar_t c) {
    if (c >= L'0' && c <= L'9') return c - L'0';
    if (c >= L'a' && c <= L'f') return c - L'a' + 10;
    if (c >= L'A' && c <= L'F') return c - L'A' + 10;
    return -1;
}

}  // namespace

// Narrows the text step by step: scheme off, cut at the path, user information off, port off, then
// escapes decoded. An authority of "u:p@my%2Dhost:8443" becomes "my%2Dhost:8443", then
// "my%2Dhost", and since 2 * 16 + 13 is 45, the code of "-", the host is "my-host". The parameter
// host is written only on success.
bool crackUrlHost(const std::wstring& url, std::wstring& host) {
    const std::size_t schemeEnd = url.find(L"://");
    if (schemeEnd == std::wstring::npos ||
        !(sameNameNoCase(std::wstring_view(url).substr(0, schemeEnd), L"https") ||
          sameNameNoCase(std::wstring_view(url).substr(0, schemeEnd), L"http"))) {
        platform::setLastError(platform::kHttpErrorUnrecognizedScheme);
        return false;
    }
    const std::size_t start = schemeEnd + 3;
    std::size_t end = url.find_first_of(L"/?#", start);
    if (end == std::wstring::npos) end = url.size();
    std::wstring_view authority(url.data() + start, end - start);
    // The last "@" is the divider, so user information that contains an "@" itself is removed as a
    // whole.
    if (const std::size_t at = authority.rfind(L'@'); at != std::wstring_view::npos)
        authority.remove_prefix(at + 1);
    std::wstring_view encoded;
    // A bracketed host has colons of its own, so it is taken up to and including the closing
    // bracket instead of being cut at the first colon. Without a closing bracket the whole rest is
    // taken.
    if (!authority.empty() && authority.front() == L'[') {
        const std::size_t close = authority.find(L']');
        encoded = authority.substr(0, close == std::wstring_view::npos ? authority.size() : close + 1);
    } else {
        encoded = authority.substr(0, authority.find(L':'));
    }
    std::wstring decoded;
    for (std::size_t i = 0; i < encoded.size(); ++i) {
        // Both digits must lie inside the text and be hexadecimal; a "%" that fails this is copied
        // as an ordinary character.
        if (encoded[i] == L'%' && i + 2 < encoded.size() && hexValue(encoded[i + 1]) >= 0 &&
            hexValue(encoded[i + 2]) >= 0) {
            decoded.push_back(static_cast<wchar_t>(hexValue(encoded[i + 1]) * 16 + hexValue(encoded[i + 2])));
            i += 2;
        } else {
            decoded.push_back(encoded[i]);
        }
    }
    if (decoded.empty()) {
        platform::setLastError(platform::kHttpErrorInvalidUrl);
        return false;
    }
    // The limit applies to the decoded text, so an escape counts as one character; exactly 256
    // characters still pass.
    if (decoded.size() > kHostNameChars) {
        platform::setLastError(platform::kErrorInsufficientBuffer);
        return false;
    }
    host = std::move(decoded);
    return true;
}

// Both texts are converted into locals and stored together at the end, so a failed conversion
// leaves the earlier pair in place and never mixes a new name with an old password.
bool HTTPConnector::setHttpProxyCredentials(const std::string& userName, const std::string& password) {
    if (userName.empty()) {
        log().logWarn(kComponent, "Empty userName while setting proxycredentials for Http request");
        return false;
    }
    std::wstring user, pass;
    if (!utilUtf8ToWide(userName, user)) {
        log().logWarn(kComponent, "Failed to convert string to nativestring for proxyuserName");
        return false;
    }
    if (!utilUtf8ToWide(password, pass)) {
        log().logWarn(kComponent, "Failed to convert string to nativestring proxyUserPassword");
        return false;
    }
    proxyUserName_ = std::move(user);
    proxyPassword_ = std::move(pass);
    return true;
}

// The early results 4 and 5 leave responseText untouched; after HttpSend has run it is overwritten
// whatever the result. The body travels as null-terminated text, so it ends at its first null
// character.
int HTTPConnector::SendHTTPRequest(const std::wstring& server, const std::wstring& objectPath,
                                   const std::wstring& verb, const HttpHeaderMap& headers, const std::wstring& body,
                                   HttpHeaderMap* responseHeaders, std::wstring* responseText) {
    log().logInfo(kComponent, "%s invoked", "SendHTTPRequest");
    if (server.empty() || verb.empty()) {
        log().logWarn(kComponent, "Invalid arguments to SendHTTPRequest");
        return 4;
    }
    server_ = server;
    objectPath_ = objectPath;
    verb_ = verb;
    headers_ = headers;
    body_ = body;
    std::string bodyUtf8;
    // A body that is not valid text is not sent half-converted.
    if (!utilWideToUtf8(body_.c_str(), bodyUtf8)) return 5;
    std::string received;
    const int result = HttpSend(server_.c_str(), objectPath_.c_str(), verb_.c_str(), headers_, bodyUtf8.c_str(),
                                responseHeaders, received, proxyUserName_.c_str(), proxyPassword_.c_str());
    // The answer comes from outside: bytes that are no UTF-8 become
    // replacement characters instead of costing the whole text.
    if (responseText) *responseText = platform::utf8ToWideLenient(received);
    return result;
}

int HTTPConnector::HttpSend(const wchar_t* server, const wchar_t* objectPath, const wchar_t* verb,
                            HttpHeaderMap headers, const char* body, HttpHeaderMap* responseHeaders,
                            std::string& responseBody, const wchar_t* proxyUserName, const wchar_t* proxyPassword) {
    log().logInfo(kComponent, "%s invoked", "HTTPSend");
    // Shared with the request's thread, which may still hold it while the
    // request winds down.
    auto context = std::make_shared<RequestContext>();
    if (!server || !objectPath || !body) {
        log().logWarn(kComponent, "invalid arguments to HttpSend");
        return 5;
    }
    std::string serverUtf8;
    if (!utilWideToUtf8(server, serverUtf8)) {
        log().logWarn(kComponent, "Failed in multibyte to wide conversion, in HttpSend");
        return 5;
    }
    log().logInfo(kComponent, "server name is : %s", serverUtf8.c_str());

    wchar_t proxy[kProxyBufferChars] = {};
    const bool haveProxy = GetIEProxyInfo(proxy, serverUtf8.c_str());

    platform::HttpsRequest request;
    request.agent = "TEVLib_Client";
    request.port = 443;
    request.totalTimeout = std::chrono::milliseconds(kWaitLimitMillis);
    applyHttpsSettings(request);
    if (haveProxy) {
        log().logInfo(kComponent, "setting proxy url in http session");
        if (!utilWideToUtf8(proxy, request.namedProxy)) {
            log().logError(kComponent, "Unable to set proxy, error %d", static_cast<int>(platform::lastError()));
            return 5;
        }
    }

    std::wstring host;
    if (!crackUrlHost(server, host)) {
        log().logWarn(kComponent, "Failed in getting the hostname from the formed-url in HttpSend with error as %d",
                      static_cast<int>(platform::lastError()));
        host = server;
    }
    if (host.empty() || !utilWideToUtf8(host.c_str(), request.host)) {
        log().logWarn(kComponent, "Failed to connect to server, in HttpSend");
        return 5;
    }
    if (!utilWideToUtf8(verb, request.verb) || !utilWideToUtf8(objectPath, request.path)) {
        log().logWarn(kComponent, "Failed to open http request, in HttpSend");
        return 5;
    }
    WinHttpRequest handle(std::move(request));

    log().logInfo(kComponent, "Adding appropriate headers");
    // A header that cannot be sent as it is fails the request before anything goes out.
    if (!addWinHttpHeaders(&handle, headers)) return 4;

    // Nothing in the library signals "CancelPort"; a wait on it only ends early
    // for a signal another component of the user's session gave, in any process.
    std::unique_ptr<platform::Event> cancelPort = platform::Event::openNamed(L"CancelPort");
    platform::Event completion;

    const std::string bodyText(body);
    std::string proxyUser, proxyPass;
    const bool haveProxyUser = proxyUserName && *proxyUserName && utilWideToUtf8(proxyUserName, proxyUser) &&
                               utilWideToUtf8(proxyPassword ? proxyPassword : L"", proxyPass);
    std::vector<wchar_t> rawHeaders;
    int waitResult = 0;
    for (;;) {
        handle.setStatusCallback(&WinHttpStatusCallback, kStatusAllCompletionsAndSecureFailures);

        context->buffer.clear();
        context->capacity = 0;
        context->length = 0;
        context->done = 0;
        context->completionEvent = &completion;
        context->httpStatus = 0xFFFFFFFF;

        if (!handle.send(bodyText, context)) {
            log().logWarn(kComponent, "Failed in making http request, in HttpSend");
            return 5;
        }
        const auto signalled = platform::waitForAnyEvent({&completion, cancelPort.get()},
                                                         std::chrono::milliseconds(kWaitLimitMillis));
        handle.setStatusCallback(nullptr, 0);
        // No notification is delivered past this point.
        handle.abandon();
        if (!signalled) waitResult = 2;
        else if (*signalled == 1) waitResult = 1;

        rawHeaders.clear();
        std::uint32_t size = 0;
        if (handle.queryRawHeaders(nullptr, size)) {
            log().logWarn(kComponent, "Failed in quering WinHttpHeaders error:%d",
                          static_cast<int>(platform::lastError()));
        } else if (platform::lastError() == platform::kErrorInsufficientBuffer) {
            rawHeaders.resize(size / sizeof(wchar_t) + 1);
            if (!handle.queryRawHeaders(rawHeaders.data(), size)) rawHeaders.clear();
        }

        // One answer to a proxy challenge, never a second.
        if (waitResult != 0 || context->result != 190 || !haveProxyUser || context->proxyCredentialsTried) break;

        log().logInfo(kComponent, "Using user name and password provided for proxy authentication.");
        std::uint32_t supported = 0, first = 0;
        if (!handle.queryProxyAuthSchemes(supported, first)) {
            log().logError(kComponent, "Error occured while quering for Proxy Authentication Method %d.",
                           static_cast<int>(platform::lastError()));
            return 5;
        }
        const std::uint32_t scheme = chooseProxyScheme(supported);
        completion.reset();
        cancelPort->reset();
        if (!handle.setProxyCredentials(scheme, proxyUser, proxyPass)) {
            log().logInfo(kComponent, "Failed in setting proxycredentials in HttpSend error:%d",
                          static_cast<int>(platform::lastError()));
            return 5;
        }
        context->proxyCredentialsTried = true;
        // The retry reports its own outcome, not the challenge it answers.
        context->result = 0;
    }

    const int result = waitResult != 0 ? waitResult : static_cast<int>(context->result);
    log().logInfo(kComponent, "The http request returned HTTP_Status:%d HttpCommunicator error:%d ",
                  static_cast<int>(context->httpStatus), result);
    if (waitResult == 0 && context->done == 1 && !context->buffer.empty())
        responseBody.assign(context->buffer.data(), context->length);

    const std::wstring block = rawHeaders.empty() ? std::wstring() : std::wstring(rawHeaders.data());
    if (responseHeaders && !block.empty()) {
        log().logTrace(kComponent, "Response header received from the http request %s",
                       headerBlockForLog(block).c_str());
        createWinHttpResponseHeader(responseHeaders, block);
    }
    return result;
}

// Automatic settings come before a fixed proxy, and when they are on but yield nothing usable the
// answer is false, without falling back to the fixed one. The buffer is emptied first, so after
// false it holds an empty text.
bool HTTPConnector::GetIEProxyInfo(wchar_t* proxy, const char* url) {
    log().logInfo(kComponent, "%s invoked", "GetIEProxyInfo");
    if (!proxy) {
        log().logWarn(kComponent, "GetIEProxyInfo - invalid arguments");
        return false;
    }
    proxy[0] = L'\0';
    const auto finish = [&](bool found) {
        log().logInfo(kComponent, "GetIEProxyInfo - proxy Url is %s", utf8(proxy).c_str());
        return found;
    };
    // At most 255 UTF-16 units are accepted, which leaves room for the closing null. A longer text
    // is refused before anything is written, not cut short.
    const auto place = [&](std::wstring_view text) {
        if (platform::utf16Length(text) > kProxyBufferChars - 1) return false;
        text.copy(proxy, text.size());
        proxy[text.size()] = L'\0';
        return true;
    };

    platform::UserProxySettings settings;
    if (platform::currentUserProxySettings(settings)) {
        log().logInfo(kComponent, "WinHttpGetIEProxyConfigForCurrentUser succeeded");
    } else {
        log().logInfo(kComponent, "GetIEProxyInfo - Failed to get proxy setting for current user :%d",
                      static_cast<int>(platform::lastError()));
        // Unreadable settings are replaced by default ones, so nothing half-filled is used in the
        // steps below.
        settings = platform::UserProxySettings{};
    }
    std::wstring wideUrl;
    if (!url || !utilUtf8ToWide(url, wideUrl) || wideUrl.empty()) return finish(false);

    if (settings.autoDetect || !settings.autoConfigUrl.empty()) {
        if (settings.autoDetect) log().logInfo(kComponent, "IEProxyConfig.fAutoDetect is true");
        else
            log().logInfo(kComponent, "GetIEProxyInfo - autoconfig url on the machine is :%s",
                          utf8(settings.autoConfigUrl).c_str());
        std::wstring found;
        // Automatic detection takes precedence: when it is on, a configured script address is not
        // handed over.
        if (!platform::discoverProxyForUrl(wideUrl, settings.autoDetect ? std::wstring() : settings.autoConfigUrl,
                                           found)) {
            log().logInfo(kComponent, "GetIEProxyInfo - Failed to get proxy for the url, error:%d",
                          static_cast<int>(platform::lastError()));
            return finish(false);
        }
        // The search can succeed without naming a proxy; the request then gets no named proxy.
        if (found.empty()) return finish(false);
        log().logInfo(kComponent, "Valid ProxyInfo.lpszProxy found : %s", utf8(found).c_str());
        if (place(found)) return finish(true);
        log().logInfo(kComponent, "Size issue in ProxyInfo.lpszProxy");
        return finish(false);
    }

    if (!settings.proxy.empty()) {
        log().logInfo(kComponent, "GetIEProxyInfo - proxy fetched is :%s", utf8(settings.proxy).c_str());
        std::wstring_view taken = settings.proxy;
        if (const std::size_t https = taken.find(L"https="); https != std::wstring_view::npos)
            taken.remove_prefix(https + 6);
        else if (taken.find(L'=') != std::wstring_view::npos)
            return false;  // a list for other schemes only
        if (const std::size_t scheme = taken.find(L"://"); scheme != std::wstring_view::npos)
            taken.remove_prefix(scheme + 3);
        while (!taken.empty() && taken.front() == L' ') taken.remove_prefix(1);
        // Nothing left, or only a port, names no proxy host.
        if (taken.empty() || taken.front() == L':') return false;
        return place(taken);
    }

    log().logInfo(kComponent, "GetIEProxyInfo - No default proxy present on the user machine");
    return finish(false);
}

bool HTTPConnector::addWinHttpHeaders(WinHttpRequest* request, const HttpHeaderMap& headers) {
    if (!request) {
        log().logWarn(kComponent, "Can't add headers to this request, in addWinHttpHeaders");
        return false;
    }
    for (const char* fixed : {"User-Agent: TEVLib Agent", "Content-Type: text/xml; charset=utf-8",
                              "Proxy-Connection: keep-alive", "Connection: close"})
        request->addHeader(fixed, false);
    bool added = true;
    for (const auto& [name, value] : headers) {
        if (request->addHeader(utf8(name) + ":" + utf8(value), true)) continue;
        // The value is the caller's and may be a secret: only the name is logged.
        log().logWarn(kComponent, "Header %s can't be added to this request, in addWinHttpHeaders",
                      utf8(name).c_str());
        added = false;
    }
    return added;
}

// Lines without a colon, such as the status line "HTTP/1.1 200 OK", are skipped. Only the first
// colon divides, so a value may contain more of them. Entries are added with emplace, which does
// not overwrite what the map already holds.
bool HTTPConnector::createWinHttpResponseHeader(HttpHeaderMap* headers, const std::wstring& block) {
    if (!headers || block.empty()) {
        log().logWarn(kComponent, "invalid arguments to createWinHttpResponseHeader");
        return false;
    }
    std::size_t start = 0;
    while (start <= block.size()) {
        std::size_t end = block.find(L"\r\n", start);
        if (end == std::wstring::npos) end = block.size();
        const std::wstring_view piece(block.data() + start, end - start);
        if (const std::size_t colon = piece.find(L':'); colon != std::wstring_view::npos)
            headers->emplace(std::wstring(piece.substr(0, colon)), std::wstring(piece.substr(colon + 1)));
        // A block that ends in CRLF brings start to exactly its size; the last piece is then
        // empty, adds nothing, and the loop ends here.
        if (end == block.size()) break;
        start = end + 2;
    }
    return true;
}
