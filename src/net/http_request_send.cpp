// The one blocking send of the current HTTP layer: URL, proxy, time-outs, TLS
// by port or scheme, headers (none holding a control character other than a
// tab), one proxy-authentication retry, the answer, and cancellation once the
// library shuts down.
#include <string>
#include <utility>

#include "core/library_state.h"
#include "core/text_conversion.h"
#include "core/url_encoding.h"
#include "core/vor_lib_factory.h"
#include "logging/vor_logger.h"
#include "net/http_request.h"
#include "net/http_request_internal.h"
#include "net/https_settings.h"
#include "platform/header_value.h"
#include "platform/https_client.h"

namespace kesta::vor::internal {

namespace {

// Turns the request's fields into one platform request, sends it and turns the events it reports
// into an HttpResponse and a status. Answer gathers those events for a single try, and the send
// loop reads them once sendHttpsRequest has returned. A 407 can lead to a second pass with proxy
// credentials added to the same request. Every normal return goes through `finish`, which stores
// the result in response_ for the callers to copy. cancelled_ is shared between sends of one
// object and is never reset here.
constexpr char kOperation[] = "SendHttpRequestSyncInternal";

// Collects one answer as the HTTPS client reports it.
class Answer final : public platform::HttpsEvents {
public:
    void onHeaders(std::uint32_t status, const std::string& block) override {
        code = status;
        headerBlock = block;
        headersArrived = true;
    }
    bool onData(const char* data, std::size_t size) override {
        body.append(data, size);
        return true;
    }
    void onComplete() override { complete = true; }
    void onSecureFailure(std::uint32_t) override {}
    void onErrorText(const std::string& text) override { errorText = text; }
    void onRequestError(platform::ErrorCode e) override { error = e; }

    std::uint32_t code = 0;
    bool headersArrived = false;
    std::string headerBlock;
    std::string body;
    bool complete = false;
    platform::ErrorCode error = 0;
    std::string errorText;  // the transport's words for the error, when it had some
};

std::string Narrow(const std::wstring& text) {
    std::string out;
    WideToUtf8(text, out);
    return out;
}

std::wstring Wide(const std::string& text) {
    std::wstring out;
    Utf8ToWide(text, out);
    return out;
}

// Errors that end a request after it went out, while its answer was awaited.
bool WhileReceiving(platform::ErrorCode error) {
    // This affects only the wording of the log line; the status comes from MapWinHttpError.
    return error == platform::kHttpErrorTimeout || error == platform::kHttpErrorConnectionAborted ||
           error == platform::kHttpErrorInvalidServerResponse;
}

// A line of its own beside the error's number: the transport's words name the
// host, the certificate's fault or the CA file.
void LogErrorText(AbstractLogger* log, const Answer& answer) {
    if (log && answer.error != 0 && !answer.errorText.empty())
        log->Error("", "%s: request error %lu: %s", kOperation, static_cast<unsigned long>(answer.error),
                   answer.errorText.c_str());
}

}  // namespace

HttpRequestStatus HttpRequest::SendHttpRequestSyncInternal() {
    AbstractLogger* log = GetLogger(componentName_);
    HttpResponse local;
    HttpRequestStatus status = kHttpNotSet;
    auto finish = [&] {
        if (cancelled_.load()) status = kHttpCancelled;
        local.status = status;
        response_ = local;
        return status;
    };

    CrackedUrl url;
    if (!CrackUrl(url_, url) || cancelled_.load()) {
        if (log) log->Error("", "%s failed in cracking URL or request cancelled", kOperation);
        status = kHttpBadUrl;
        return finish();
    }

    platform::HttpsRequest request;
    request.host = url.host;
    request.port = url.port;
    request.tls = url.port == 81 || url.port == 443 || url.scheme == L"https";
    request.verb = GetHttpMethodName(verb_);
    std::wstring proxy;
    if (GetIEProxyInfo(url_, url.scheme, proxy)) request.namedProxy = Narrow(proxy);
    const auto timeout = std::chrono::milliseconds(static_cast<std::int64_t>(timeoutSeconds_) * 1000);
    request.connectTimeout = timeout;
    request.idleTimeout = timeout;
    applyHttpsSettings(request);

    std::wstring path = url.path;
    if (!queryParameters_.empty()) {
        try {
            std::wstring query;
            BuildQueryString(queryParameters_, query);
            path += L"?" + query;
        } catch (const std::exception&) {
            if (log) log->Error("", "Exception thrown in %s", kOperation);
            path = url.path;
        }
    }
    request.path = Narrow(path);
    if (log) log->Info("%s: Calling endpoint %s", kOperation, Narrow(url_).c_str());

    WideToUtf8(body_, request.body);
    for (const auto& [name, value] : headers_) {
        // A line end inside a header would add headers of its own: the request
        // fails as one with an invalid parameter, and nothing is sent.
        if (!platform::isHeaderText(name) || !platform::isHeaderText(value)) {
            if (log)
                log->Error("", "%s failed in adding request headers, error %lu", kOperation,
                           static_cast<unsigned long>(platform::kErrorInvalidParameter));
            status = MapWinHttpError(platform::kErrorInvalidParameter);
            return finish();
        }
        request.headerLines.push_back(Narrow(name) + ": " + Narrow(value));
    }
    request.headerLines.push_back("Content-Length: " + std::to_string(request.body.size()));

    bool credentialsTried = false;
    for (;;) {
        Answer answer;
        platform::sendHttpsRequest(request, answer);
        // A send made while the library shuts down is cancelled and stays so.
        if (GetLibraryState() == kShutdownState) cancelled_.store(true);
        if ((answer.error != 0 && !answer.headersArrived) || cancelled_.load()) {
            if (log)
                log->Error("", WhileReceiving(answer.error)
                                   ? "%s failed in receiving response or request cancelled, error %lu"
                                   : "%s failed in http send or request cancelled, error %lu",
                           kOperation, static_cast<unsigned long>(answer.error));
            LogErrorText(log, answer);
            status = MapWinHttpError(answer.error);
            break;
        }
        local.httpStatusCode = static_cast<std::uint16_t>(answer.code);
        status = MapHttpStatusCode(local.httpStatusCode);
        if (log) {
            if (answer.code == 407)
                log->Error("", "%s: Received Error response with status %lu", kOperation,
                           static_cast<unsigned long>(answer.code));
            else
                log->Info("%s: Received response with status %lu", kOperation,
                          static_cast<unsigned long>(answer.code));
        }
        bool retry = false;
        if (answer.code == 407 && !credentialsTried && !proxyUser_.empty()) {
            std::uint32_t scheme = 0;
            if (!SelectProxyAuthScheme(answer.headerBlock, scheme)) {
                if (log) log->Error("", "%s : Failed while quering for Proxy Authentication Method", kOperation);
                status = kHttpOtherFailure;
            } else {
                request.proxyUser = Narrow(proxyUser_);
                request.proxyPassword = Narrow(proxyPassword_);
                request.proxyAuthScheme = scheme;
                platform::proxyAuthSchemesOffered(answer.headerBlock, request.proxyAuthOffered);
                credentialsTried = true;
                retry = true;
            }
        }
        ParseResponseHeaders(local.headers, Wide(answer.headerBlock));
        if (rawBody_) local.bytes = answer.body;
        else local.text = Wide(answer.body);
        if (answer.error != 0) {
            // The answer broke off: what was read so far stays.
            if (log) log->Error("", "%s failed in querying available data", kOperation);
            LogErrorText(log, answer);
            status = kHttpOtherFailure;
            break;
        }
        if (!retry) break;
        // The 407 answer is not the caller's: only the second answer is kept.
        local.headers.clear();
        local.text.clear();
        local.bytes.clear();
    }
    return finish();
}

}  // namespace kesta::vor::internal
