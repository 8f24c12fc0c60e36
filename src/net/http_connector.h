// The legacy HTTPS client. One connector serves one request: it finds the
// user's proxy for the server, sends the request (always to port 443 with
// TLS), waits for the answer, answers a proxy's challenge once with the
// credentials it was given, and returns a connector result with the response
// body and headers. It keeps nothing between requests.
//
// Connector results: the HTTP status for 401 to 599 (407 aside), 0 for any
// other answer; 4 bad arguments (a header that cannot be sent among them); 5 a local failure; 68 a transport failure;
// 70 a refused certificate; 177 invalid URL; 178 name not resolved; 179 TLS
// failure; 190 proxy authentication required and no credentials tried; 191
// the proxy refused the credentials; 1 the wait was cancelled and 2 it ran out
// of time (nothing in this library cancels it).
#pragma once

#include <cstdint>
#include <string>

#include "net/http_header_map.h"

class WinHttpRequest;

class HTTPConnector {
public:
    // Longest wait for one answer.
    static constexpr std::uint32_t kWaitLimitMillis = 3000000;

    HTTPConnector() = default;

    // Refuses an empty user name; neither text is logged.
    bool setHttpProxyCredentials(const std::string& userName, const std::string& password);

    int SendHTTPRequest(const std::wstring& server, const std::wstring& objectPath, const std::wstring& verb,
                        const HttpHeaderMap& headers, const std::wstring& body,
                        HttpHeaderMap* responseHeaders = nullptr, std::wstring* responseText = nullptr);

    int HttpSend(const wchar_t* server, const wchar_t* objectPath, const wchar_t* verb, HttpHeaderMap headers,
                 const char* body, HttpHeaderMap* responseHeaders, std::string& responseBody,
                 const wchar_t* proxyUserName, const wchar_t* proxyPassword);

    // The proxy for `url` from the user's settings, into a buffer of 256
    // characters; true when one was placed there.
    bool GetIEProxyInfo(wchar_t* proxy, const char* url);
    // The fixed headers, then the caller's; false when one of the caller's
    // cannot be sent (a control character in its name or value), after the
    // others were added.
    bool addWinHttpHeaders(WinHttpRequest* request, const HttpHeaderMap& headers);
    // Header lines "name:value" of a CRLF-separated block; the value keeps what
    // follows the colon, blank included.
    bool createWinHttpResponseHeader(HttpHeaderMap* headers, const std::wstring& block);

private:
    std::wstring server_;
    std::wstring objectPath_;
    std::wstring verb_;
    HttpHeaderMap headers_;
    std::wstring body_;
    std::wstring proxyUserName_;
    std::wstring proxyPassword_;
};

// The host named by a URL of the http or https scheme, escapes decoded; false
// (lastError() set) for anything else or a host longer than 256 characters.
bool crackUrlHost(const std::wstring& url, std::wstring& host);
