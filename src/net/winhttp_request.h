// The legacy connector's asynchronous request. The HTTPS client of the
// platform layer sends it on one of its transfer threads; this request turns
// what that reports into status notifications for a registered
// callback, which drives the reading as the connector's design expects: the
// callback asks for the headers, the status code and data, and reads each
// piece into its own buffer. The sending thread waits meanwhile.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>

#include "platform/https_client.h"

struct RequestContext;
class WinHttpRequest;

// Status notifications, and the flag of each in a callback's mask.
inline constexpr std::uint32_t kStatusSecureFailure = 0x00010000;
inline constexpr std::uint32_t kStatusHeadersAvailable = 0x00020000;
inline constexpr std::uint32_t kStatusDataAvailable = 0x00040000;
inline constexpr std::uint32_t kStatusReadComplete = 0x00080000;
inline constexpr std::uint32_t kStatusWriteComplete = 0x00100000;
inline constexpr std::uint32_t kStatusRequestError = 0x00200000;
inline constexpr std::uint32_t kStatusSendRequestComplete = 0x00400000;
// Every completion and secure failures.
inline constexpr std::uint32_t kStatusAllCompletionsAndSecureFailures = 0x007F0000;

// What a request-error notification carries.
struct AsyncResult {
    std::uint32_t api = 0;  // the operation that failed (reading, sending)
    std::uint32_t error = 0;
    const char* text = nullptr;  // what the transport said of it, when it said something
};
inline constexpr std::uint32_t kApiReceiveResponse = 1;
inline constexpr std::uint32_t kApiReadData = 3;
inline constexpr std::uint32_t kApiSendRequest = 5;

// Data available and secure failure carry a 32-bit number (the byte count, the
// failure flags) at `information`; read complete carries the buffer read into
// and the count as `length`; request error carries an AsyncResult.
using StatusCallback = void (*)(WinHttpRequest* request, RequestContext* context, std::uint32_t status,
                                const void* information, std::uint32_t length);

class WinHttpRequest : private platform::HttpsEvents {
public:
    explicit WinHttpRequest(platform::HttpsRequest request);
    // Abandons a request still running and waits until it has ended.
    ~WinHttpRequest() override;
    WinHttpRequest(const WinHttpRequest&) = delete;
    WinHttpRequest& operator=(const WinHttpRequest&) = delete;

    // A "Name: value" header line; with `replace` it takes the place of a line
    // of the same name (compared without case), else it is added. A line with
    // a control character other than a tab is refused (kErrorInvalidParameter).
    bool addHeader(const std::string& line, bool replace);
    const platform::HttpsRequest& request() const { return request_; }

    // Null unregisters. No notification is delivered once this returns null-set,
    // except one already being delivered.
    void setStatusCallback(StatusCallback callback, std::uint32_t mask);

    // Starts the request with `body` on a transfer thread; `context` comes with
    // every notification and is kept alive while one may be delivered.
    bool send(const std::string& body, std::shared_ptr<RequestContext> context);
    // Stops a request still running and waits until it has ended.
    void abandon();

    // For the callback: each answers at once and reports through a later
    // notification. Receiving gives headers available; data available gives the
    // size of what has arrived (0 once the body is complete); reading copies that
    // much and gives read complete.
    bool receiveResponse();
    bool queryStatusCode(std::uint32_t& status) const;
    bool queryDataAvailable();
    bool readData(void* buffer, std::uint32_t size);

    // After the request: the answer's header block, CRLF-separated. A call
    // without a buffer gives the size in bytes of wide text with terminator and
    // fails with kErrorInsufficientBuffer (kHttpErrorHeaderNotFound when there
    // is no answer); with a buffer of at least that size it copies the block.
    bool queryRawHeaders(wchar_t* buffer, std::uint32_t& sizeInBytes) const;
    // The schemes the proxy offered, and the one it would take first.
    bool queryProxyAuthSchemes(std::uint32_t& supported, std::uint32_t& first) const;
    // Credentials for the proxy for the next send; false for an empty user name
    // or scheme.
    bool setProxyCredentials(std::uint32_t scheme, const std::string& user, const std::string& password);

    // HttpsEvents, public so the callback's reading can be tested without a server.
    void onHeaders(std::uint32_t status, const std::string& headerBlock) override;
    bool onData(const char* data, std::size_t size) override;
    void onComplete() override;
    void onSecureFailure(std::uint32_t flags) override;
    void onErrorText(const std::string& text) override;
    void onRequestError(platform::ErrorCode error) override;
    // Attaches a context as send() does, without sending.
    void attachContext(std::shared_ptr<RequestContext> context) { context_ = std::move(context); }

private:
    struct Notification {
        std::uint32_t status;
        std::uint32_t value;
        const void* buffer;
    };
    void post(std::uint32_t status, std::uint32_t value = 0, const void* buffer = nullptr);
    void deliver();

    // One send, until the transfer thread is done with this request. Shared
    // with that thread, which may still hold it after the request is gone.
    struct Running {
        void finish();
        void wait();
        std::mutex lock;
        std::condition_variable ended;
        bool done = false;
    };

    platform::HttpsRequest request_;
    std::shared_ptr<RequestContext> context_;
    std::shared_ptr<Running> running_;
    std::atomic<bool> abandoned_{false};

    mutable std::mutex callbackLock_;
    StatusCallback callback_ = nullptr;
    std::uint32_t mask_ = 0;

    // Written by the request's thread only while it runs; read by the sender
    // after abandon().
    std::deque<Notification> queue_;
    bool headersReady_ = false;
    std::uint32_t status_ = 0;
    std::string headerBlock_;
    std::string errorText_;
    const char* chunk_ = nullptr;
    std::size_t chunkSize_ = 0;
    std::size_t chunkRead_ = 0;
    bool wantData_ = false;
    bool complete_ = false;
};
