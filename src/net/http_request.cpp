// Request objects, their factories, the blocking and asynchronous sends around
// the one transport routine, and the status tables.
#include "net/http_request.h"

#include <exception>

#include "core/thread_naming.h"
#include "core/vor_lib_factory.h"
#include "logging/vor_logger.h"

namespace kesta::vor::internal {

// Each send, blocking or asynchronous, ends in SendHttpRequestSyncInternal, which reads the
// request's own fields and leaves its answer in response_. The factories build a connector that
// fixes the verb and whether the body is kept raw. A blocking send then goes through SendLogged,
// which copies response_ out to the caller, while an asynchronous one goes through StartAsyncTask,
// which runs the same routine on a new thread and hands response_ to the callback. Both paths
// share timeoutSeconds_ and response_, so one request object serves one send at a time.
AsyncRequestTask::~AsyncRequestTask() {
    // The task may still be running its work or completion: wait for it
    // before either callable goes.
    if (result.valid()) result.wait();
}

HttpRequest::HttpRequest(std::uint32_t verb, std::wstring url, HttpHeaderList headers, std::wstring body,
                         HttpHeaderList queryParameters, bool rawBody)
    : verb_(verb),
      url_(std::move(url)),
      headers_(std::move(headers)),
      body_(std::move(body)),
      queryParameters_(std::move(queryParameters)),
      rawBody_(rawBody) {}

// The task goes first: it may still be running on this object.
HttpRequest::~HttpRequest() { task_.reset(); }

// Only stores the pair, so it has to be called before the send that needs it. The send uses them
// after a proxy answers 407, and only when the user name is not empty; an empty password is
// accepted.
void HttpRequest::SetProxyCredentials(std::wstring user, std::wstring password) {
    proxyUser_ = std::move(user);
    proxyPassword_ = std::move(password);
}

// The caller's response is written only if the send returns. If it throws, the exception stops
// here, the response keeps its earlier contents and the result is kHttpNotSet. A null component
// turns off the log lines of this wrapper, not those of the send itself.
HttpRequestStatus HttpRequest::SendLogged(HttpResponse& response, const int& timeoutSeconds, const char* component,
                                          const char* noun) {
    timeoutSeconds_ = timeoutSeconds;
    AbstractLogger* log = component ? GetLogger(component) : nullptr;
    if (log) log->Info("%s: %s Request about to start", "SendHttpRequestSync", noun);
    HttpRequestStatus status = kHttpNotSet;
    try {
        status = SendHttpRequestSyncInternal();
        response = response_;
    } catch (...) {
        if (log) log->Error("", "%s: %s Request exception thrown", "SendHttpRequestSync", noun);
    }
    if (log) log->Info("%s: %s Request complete", "SendHttpRequestSync", noun);
    return status;
}

// The result tells only whether the task was started: kHttpSuccess says nothing about the HTTP
// answer, which arrives through the callback. Failures before the launch, such as a failed
// allocation, give kHttpNotSet.
HttpRequestStatus HttpRequest::StartAsyncTask(const HttpResponseCallback& callback, const int& timeoutSeconds) {
    try {
        timeoutSeconds_ = timeoutSeconds;
        callback_ = callback;
        auto task = std::make_unique<AsyncRequestTask>();
        task->work = [this] { return SendHttpRequestSyncInternal(); };
        task_ = std::move(task);  // a previous task is waited for here
        task_->completion = [this](HttpRequestStatus status) { OnRequestComplete(status); };
        // The thread works through this plain pointer and not through task_, because a later call
        // puts its new task into task_ before the old one has been waited for.
        AsyncRequestTask* current = task_.get();
        try {
            // The async policy forces a thread of its own; a deferred task would not run until
            // somebody waited for it. Both callables are set before this point, and the thread
            // never touches result, which may still be being assigned while it runs.
            current->result = std::async(std::launch::async, [current] {
                const std::string idle = SetCurrentThreadName("");
                HttpRequestStatus status = kHttpNotSet;
                try {
                    status = current->work();
                    // The callback runs on this thread, before the future is ready. It must not
                    // release the request or start another send on it, since both wait for this
                    // very task to end. If work throws, the completion is skipped and the callback
                    // is not called.
                    current->completion(status);
                } catch (...) {
                    // A task's failure reaches nobody but its status.
                }
                SetDebuggerThreadName(idle);
                return status;
            });
        } catch (...) {
            // task_ now holds a task without a valid future, which is why its destructor checks
            // valid() before waiting.
            return kHttpOtherFailure;  // the task could not be started
        }
        return kHttpSuccess;
    } catch (...) {
        return kHttpNotSet;
    }
}

// The status argument is not needed, because the copy of response_ given to the callback carries
// the same status. Failed sends are reported as well, but a cancelled one is silent: its callback
// is not called.
void HttpRequest::OnRequestComplete(HttpRequestStatus) {
    if (callback_ && !cancelled_.load()) callback_(response_);
}

// With rawBody false the answer's body arrives in HttpResponse::text, decoded, and bytes stays
// empty. The body comes last here but before the query parameters in the base constructor.
HttpRestConnectorForPost::HttpRestConnectorForPost(std::wstring url, HttpHeaderList headers,
                                                   HttpHeaderList queryParameters, std::wstring body)
    : HttpRequest(0, std::move(url), std::move(headers), std::move(body), std::move(queryParameters), false) {}

HttpRequestStatus HttpRestConnectorForPost::SendHttpRequestSync(HttpResponse& response, const int& timeoutSeconds) {
    return SendLogged(response, timeoutSeconds, "HttpRestConnectorForPost", "Post");
}

HttpRequestStatus HttpRestConnectorForPost::SendHttpRequestAsync(const HttpResponseCallback& callback,
                                                                 const int& timeoutSeconds) {
    return StartAsyncTask(callback, timeoutSeconds);
}

// With rawBody true the answer's body arrives undecoded in HttpResponse::bytes and text stays
// empty. A body passed in is sent with the GET.
HttpRestConnectorForGet::HttpRestConnectorForGet(std::wstring url, HttpHeaderList headers,
                                                 HttpHeaderList queryParameters, std::wstring body)
    : HttpRequest(1, std::move(url), std::move(headers), std::move(body), std::move(queryParameters), true) {}

HttpRequestStatus HttpRestConnectorForGet::SendHttpRequestSync(HttpResponse& response, const int& timeoutSeconds) {
    return SendLogged(response, timeoutSeconds, "HttpRestConnectorForGet", "Get");
}

HttpRequestStatus HttpRestConnectorForGet::SendHttpRequestAsync(const HttpResponseCallback& callback,
                                                                const int& timeoutSeconds) {
    return StartAsyncTask(callback, timeoutSeconds);
}

HttpRestConnectorForDelete::HttpRestConnectorForDelete(std::wstring url, HttpHeaderList headers,
                                                       HttpHeaderList queryParameters)
    : HttpRequest(3, std::move(url), std::move(headers), std::wstring(), std::move(queryParameters), false) {}

HttpRequestStatus HttpRestConnectorForDelete::SendHttpRequestSync(HttpResponse& response, const int& timeoutSeconds) {
    // The null component leaves out the start and completion lines that the other two connectors
    // log.
    return SendLogged(response, timeoutSeconds, nullptr, "Delete");
}

HttpRequestStatus HttpRestConnectorForDelete::SendHttpRequestAsync(const HttpResponseCallback& callback,
                                                                   const int& timeoutSeconds) {
    return StartAsyncTask(callback, timeoutSeconds);
}

// Only an empty URL is refused here. A malformed one still gives an object, and its send then
// reports kHttpBadUrl.
std::unique_ptr<HttpRequest> CreateHttpRestConnectorForPost(const std::wstring& url, const HttpHeaderList& headers,
                                                            const HttpHeaderList& queryParameters,
                                                            const std::wstring& body) {
    if (url.empty()) return nullptr;
    return std::make_unique<HttpRestConnectorForPost>(url, headers, queryParameters, body);
}

std::unique_ptr<HttpRequest> CreateHttpRestConnectorForGet(const std::wstring& url, const HttpHeaderList& headers,
                                                           const HttpHeaderList& queryParameters,
                                                           const std::wstring& body) {
    if (url.empty()) return nullptr;
    return std::make_unique<HttpRestConnectorForGet>(url, headers, queryParameters, body);
}

std::unique_ptr<HttpRequest> CreateHttpRestConnectorForDelete(const std::wstring& url, const HttpHeaderList& headers,
                                                              const HttpHeaderList& queryParameters) {
    if (url.empty()) return nullptr;
    return std::make_unique<HttpRestConnectorForDelete>(url, headers, queryParameters);
}

const char* GetHttpMethodName(std::uint32_t verb) {
    switch (verb) {
        case 0: return "POST";
        case 1: return "GET";
        case 2: return "PUT";
        case 3: return "DELETE";
        default: return "UNKNOWN";
    }
}

// Codes that are not listed count as success, so 302 and 429 both give kHttpSuccess. A caller that
// must tell them apart has to read httpStatusCode.
HttpRequestStatus MapHttpStatusCode(std::uint16_t code) {
    switch (code) {
        case 400: case 402: case 403: case 405: case 406: case 409: case 412: case 415: case 416:
            return kHttpClientError;
        case 401: return kHttpUnauthorized;
        case 404: return kHttpNotFound;
        case 407: return kHttpProxyAuthRequired;
        case 408: return kHttpTimeout;
        case 410: case 411: case 413: case 414: case 417:
            return kHttpConnectionFailure;
        default: break;
    }
    if (code >= 500 && code <= 505) return kHttpServerError;
    return kHttpSuccess;
}

// The default also takes 0, which the send passes when it was cancelled without a transport error;
// the cancelled status then replaces this result.
HttpRequestStatus MapWinHttpError(std::uint32_t error) {
    switch (error) {
        case 12002: return kHttpTimeout;
        case 12007: case 12029: case 12030: case 12152: return kHttpConnectionFailure;
        default: return kHttpOtherFailure;
    }
}

}  // namespace kesta::vor::internal
