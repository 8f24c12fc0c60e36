// The current generation's HTTP requests: a request object made by a factory,
// sent blocking on the caller's thread or as an asynchronous task, answering
// with an HttpResponse and an HttpRequestStatus. A request that is sent while
// the library shuts down is cancelled and stays cancelled.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace kesta::vor::internal {

enum HttpRequestStatus : std::uint32_t {
    kHttpSuccess = 0,            // HTTP status below 400, 418 to 499, or above 505
    kHttpBadUrl = 2,
    kHttpConnectionFailure = 3,  // also HTTP 410, 411, 413, 414, 417
    kHttpOtherFailure = 5,       // also a header holding a control character, not sent
    kHttpTimeout = 6,            // also HTTP 408
    kHttpCancelled = 7,
    kHttpProxyAuthRequired = 8,  // HTTP 407
    kHttpUnauthorized = 9,       // HTTP 401
    kHttpClientError = 12,       // HTTP 400, 402, 403, 405, 406, 409, 412, 415, 416
    kHttpNotFound = 13,          // HTTP 404
    kHttpServerError = 14,       // HTTP 500 to 505
    kHttpNotSet = 15,
};

// Ordered (name, value) pairs; duplicates allowed. Also carries query parameters.
using HttpHeaderList = std::vector<std::pair<std::wstring, std::wstring>>;

struct HttpResponse {
    HttpRequestStatus status = kHttpNotSet;
    std::uint16_t httpStatusCode = 0xFFFF;
    HttpHeaderList headers;  // values keep the text after the first ":", blank included
    std::wstring text;       // the body decoded from UTF-8
    std::string bytes;       // the body as received, in raw mode
};

using HttpResponseCallback = std::function<void(HttpResponse)>;

// One asynchronous send. Releasing it waits for the send to finish.
struct AsyncRequestTask {
    std::future<HttpRequestStatus> result;
    std::function<HttpRequestStatus()> work;
    std::function<void(HttpRequestStatus)> completion;
    ~AsyncRequestTask();
};

class HttpRequest {
public:
    virtual ~HttpRequest();
    virtual HttpRequestStatus SendHttpRequestSync(HttpResponse& response, const int& timeoutSeconds) = 0;
    virtual HttpRequestStatus SendHttpRequestAsync(const HttpResponseCallback& callback, const int& timeoutSeconds) = 0;

    void SetProxyCredentials(std::wstring user, std::wstring password);

protected:
    HttpRequest(std::uint32_t verb, std::wstring url, HttpHeaderList headers, std::wstring body,
                HttpHeaderList queryParameters, bool rawBody);
    HttpRequest(const HttpRequest&) = delete;
    HttpRequest& operator=(const HttpRequest&) = delete;

    // The blocking send of this request's own fields; leaves the answer in response_.
    HttpRequestStatus SendHttpRequestSyncInternal();
    HttpRequestStatus StartAsyncTask(const HttpResponseCallback& callback, const int& timeoutSeconds);
    void OnRequestComplete(HttpRequestStatus status);
    // The shared body of the POST and GET connectors' blocking sends.
    HttpRequestStatus SendLogged(HttpResponse& response, const int& timeoutSeconds, const char* component,
                                 const char* noun);

    const char* componentName_ = "HttpRequest";
    std::uint32_t verb_ = 255;  // 0 POST, 1 GET, 2 PUT, 3 DELETE
    std::wstring url_;
    HttpHeaderList headers_;
    std::wstring body_;
    HttpHeaderList queryParameters_;
    int timeoutSeconds_ = 60;
    HttpResponseCallback callback_;
    HttpResponse response_;
    bool rawBody_ = false;
    std::wstring proxyUser_;
    std::wstring proxyPassword_;
    std::atomic<bool> cancelled_{false};
    std::unique_ptr<AsyncRequestTask> task_;
};

class HttpRestConnectorForPost final : public HttpRequest {
public:
    HttpRestConnectorForPost(std::wstring url, HttpHeaderList headers, HttpHeaderList queryParameters,
                             std::wstring body);
    HttpRequestStatus SendHttpRequestSync(HttpResponse& response, const int& timeoutSeconds) override;
    HttpRequestStatus SendHttpRequestAsync(const HttpResponseCallback& callback, const int& timeoutSeconds) override;
};

class HttpRestConnectorForGet final : public HttpRequest {
public:
    HttpRestConnectorForGet(std::wstring url, HttpHeaderList headers, HttpHeaderList queryParameters,
                            std::wstring body);
    HttpRequestStatus SendHttpRequestSync(HttpResponse& response, const int& timeoutSeconds) override;
    HttpRequestStatus SendHttpRequestAsync(const HttpResponseCallback& callback, const int& timeoutSeconds) override;
};

class HttpRestConnectorForDelete final : public HttpRequest {
public:
    HttpRestConnectorForDelete(std::wstring url, HttpHeaderList headers, HttpHeaderList queryParameters);
    HttpRequestStatus SendHttpRequestSync(HttpResponse& response, const int& timeoutSeconds) override;
    HttpRequestStatus SendHttpRequestAsync(const HttpResponseCallback& callback, const int& timeoutSeconds) override;
};

// No object for an empty URL.
std::unique_ptr<HttpRequest> CreateHttpRestConnectorForPost(const std::wstring& url, const HttpHeaderList& headers,
                                                            const HttpHeaderList& queryParameters,
                                                            const std::wstring& body);
std::unique_ptr<HttpRequest> CreateHttpRestConnectorForGet(const std::wstring& url, const HttpHeaderList& headers,
                                                           const HttpHeaderList& queryParameters,
                                                           const std::wstring& body);
std::unique_ptr<HttpRequest> CreateHttpRestConnectorForDelete(const std::wstring& url, const HttpHeaderList& headers,
                                                              const HttpHeaderList& queryParameters);

const char* GetHttpMethodName(std::uint32_t verb);
HttpRequestStatus MapHttpStatusCode(std::uint16_t httpStatus);
// 6 for 12002; 3 for 12007, 12029, 12030 and 12152; 5 for any other.
HttpRequestStatus MapWinHttpError(std::uint32_t error);

// One proxy list entry ("https=host:port" or "http://host:port") as host and port.
std::wstring ExtractProxyHost(const std::wstring& entry);
// Appends the "name: value" lines of a CRLF-separated header block; false for an empty block.
bool ParseResponseHeaders(HttpHeaderList& headers, const std::wstring& block);

}  // namespace kesta::vor::internal
