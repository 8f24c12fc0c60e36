#include "net/winhttp_request.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <string_view>
#include <utility>

#include "net/header_text.h"
#include "platform/errors.h"
#include "platform/header_value.h"
#include "platform/text.h"

WinHttpRequest::WinHttpRequest(platform::HttpsRequest request) : request_(std::move(request)) {}

WinHttpRequest::~WinHttpRequest() { abandon(); }

bool WinHttpRequest::addHeader(const std::string& line, bool replace) {
    const std::string_view name = headerNameOf(line);
    if (name.empty() || line.find(':') == std::string::npos) return false;
    // A line end inside the line would add headers of its own.
    if (!platform::isHeaderText(line)) {
        platform::setLastError(platform::kErrorInvalidParameter);
        return false;
    }
    if (replace) {
        for (std::string& existing : request_.headerLines) {
            if (sameHeaderName(headerNameOf(existing), name)) {
                existing = line;
                return true;
            }
        }
    }
    request_.headerLines.push_back(line);
    return true;
}

void WinHttpRequest::setStatusCallback(StatusCallback callback, std::uint32_t mask) {
    // Callback and mask change under one lock, so deliver() never pairs a new callback with an old
    // mask.
    std::lock_guard<std::mutex> guard(callbackLock_);
    callback_ = callback;
    mask_ = callback ? mask : 0;
}

bool WinHttpRequest::send(const std::string& body, std::shared_ptr<RequestContext> context) {
    // The previous run must have ended before the fields below are reset, because its thread
    // writes them without a lock.
    abandon();
    request_.body = body;
    context_ = std::move(context);
    queue_.clear();
    headersReady_ = false;
    status_ = 0;
    headerBlock_.clear();
    chunk_ = nullptr;
    chunkSize_ = chunkRead_ = 0;
    wantData_ = false;
    complete_ = false;
    // Cleared only after abandon(), which set it; left true, it would tell the new run to stop.
    abandoned_.store(false);
    auto running = std::make_shared<Running>();
    if (!platform::startHttpsRequest(request_, *this, [this] { return abandoned_.load(); },
                                     [running](platform::HttpsOutcome) { running->finish(); }))
        return false;
    // Stored only after a successful start. Otherwise abandon() would wait for a finish() that may
    // never come.
    running_ = std::move(running);
    return true;
}

// Must not be called from the status callback: that runs on the request's thread, which would then
// wait for its own end. Without a run it returns at once.
void WinHttpRequest::abandon() {
    abandoned_.store(true);
    if (running_) running_->wait();
    running_.reset();
}

void WinHttpRequest::Running::finish() {
    std::lock_guard<std::mutex> guard(lock);
    done = true;
    ended.notify_all();
}

void WinHttpRequest::Running::wait() {
    std::unique_lock<std::mutex> guard(lock);
    // The predicate also covers a finish() that came before the wait, whose notification would
    // otherwise be missed.
    ended.wait(guard, [this] { return done; });
}

bool WinHttpRequest::receiveResponse() {
    if (!headersReady_) return false;
    post(kStatusHeadersAvailable);
    return true;
}

bool WinHttpRequest::queryStatusCode(std::uint32_t& status) const {
    if (!headersReady_) return false;
    status = status_;
    return true;
}

// Answers with the unread rest of the current piece, or with 0 after the end. With neither at hand
// it posts nothing and leaves wantData_ for onData() or onComplete() to answer.
bool WinHttpRequest::queryDataAvailable() {
    if (chunk_ && chunkRead_ < chunkSize_)
        post(kStatusDataAvailable, static_cast<std::uint32_t>(chunkSize_ - chunkRead_));
    else if (complete_)
        post(kStatusDataAvailable, 0);
    else
        wantData_ = true;
    return true;
}

bool WinHttpRequest::readData(void* buffer, std::uint32_t size) {
    std::size_t count = 0;
    if (chunk_ && buffer) {
        // A piece may be read in parts: after 4096 of 10000 bytes, the next queryDataAvailable()
        // reports 5904.
        count = std::min<std::size_t>(size, chunkSize_ - chunkRead_);
        std::memcpy(buffer, chunk_ + chunkRead_, count);
        chunkRead_ += count;
    }
    post(kStatusReadComplete, static_cast<std::uint32_t>(count), buffer);
    return true;
}

bool WinHttpRequest::queryRawHeaders(wchar_t* buffer, std::uint32_t& sizeInBytes) const {
    if (!headersReady_) {
        platform::setLastError(platform::kHttpErrorHeaderNotFound);
        return false;
    }
    const std::wstring block = platform::utf8ToWideLenient(headerBlock_);
    const auto needed = static_cast<std::uint32_t>((block.size() + 1) * sizeof(wchar_t));
    if (!buffer || sizeInBytes < needed) {
        sizeInBytes = needed;
        platform::setLastError(platform::kErrorInsufficientBuffer);
        return false;
    }
    std::memcpy(buffer, block.c_str(), needed);
    // On success the size leaves out the terminator, unlike the size asked for. With a 2-byte
    // wchar_t, 100 characters need 202 bytes and report 200.
    sizeInBytes = needed - sizeof(wchar_t);
    return true;
}

bool WinHttpRequest::queryProxyAuthSchemes(std::uint32_t& supported, std::uint32_t& first) const {
    if (!headersReady_) {
        platform::setLastError(platform::kHttpErrorHeaderNotFound);
        return false;
    }
    if (!platform::proxyAuthSchemesOffered(headerBlock_, supported)) return false;
    // Isolates the lowest set bit: 6 (binary 110) gives 2, and 0 stays 0.
    first = supported & (~supported + 1);
    return true;
}

bool WinHttpRequest::setProxyCredentials(std::uint32_t scheme, const std::string& user, const std::string& password) {
    if (scheme == 0 || user.empty()) {
        platform::setLastError(platform::kErrorInvalidParameter);
        return false;
    }
    request_.proxyAuthScheme = scheme;
    // The offer is read from the last answer, so call this after that answer and before the next
    // send(), which clears it.
    if (!headersReady_ || !platform::proxyAuthSchemesOffered(headerBlock_, request_.proxyAuthOffered))
        request_.proxyAuthOffered = 0;
    request_.proxyUser = user;
    request_.proxyPassword = password;
    return true;
}

void WinHttpRequest::post(std::uint32_t status, std::uint32_t value, const void* buffer) {
    queue_.push_back(Notification{status, value, buffer});
}

// Runs on the request's thread; the callback's requests queue further
// notifications, delivered here one after the other rather than nested.
void WinHttpRequest::deliver() {
    while (!queue_.empty()) {
        const Notification n = queue_.front();
        queue_.pop_front();
        StatusCallback callback;
        {
            std::lock_guard<std::mutex> guard(callbackLock_);
            callback = (mask_ & n.status) ? callback_ : nullptr;
        }
        if (!callback) continue;
        if (n.status == kStatusReadComplete) callback(this, context_.get(), n.status, n.buffer, n.value);
        else if (n.status == kStatusRequestError) {
            const AsyncResult result{kApiReceiveResponse, n.value, errorText_.empty() ? nullptr : errorText_.c_str()};
            callback(this, context_.get(), n.status, &result, sizeof result);
        } else {
            callback(this, context_.get(), n.status, &n.value, sizeof n.value);
        }
    }
}

void WinHttpRequest::onHeaders(std::uint32_t status, const std::string& headerBlock) {
    // Set before delivery, because receiveResponse() and queryStatusCode() refuse until it is
    // true.
    headersReady_ = true;
    status_ = status;
    headerBlock_ = headerBlock;
    post(kStatusSendRequestComplete);
    deliver();
}

bool WinHttpRequest::onData(const char* data, std::size_t size) {
    chunk_ = data;
    chunkSize_ = size;
    chunkRead_ = 0;
    // The callback asked for data before this piece came, usually after finishing the one before.
    if (wantData_) {
        wantData_ = false;
        post(kStatusDataAvailable, static_cast<std::uint32_t>(size));
    }
    deliver();
    const bool consumed = chunkRead_ == chunkSize_;
    // The bytes belong to the caller, so no pointer to them is kept past this call.
    chunk_ = nullptr;
    chunkSize_ = chunkRead_ = 0;
    // A piece the callback did not take means it stopped reading.
    return consumed;
}

void WinHttpRequest::onComplete() {
    complete_ = true;
    // Answers the outstanding request with size 0, which leads the callback to its final empty
    // read.
    if (wantData_) {
        wantData_ = false;
        post(kStatusDataAvailable, 0);
    }
    deliver();
}

void WinHttpRequest::onSecureFailure(std::uint32_t flags) {
    post(kStatusSecureFailure, flags);
    deliver();
}

void WinHttpRequest::onErrorText(const std::string& text) { errorText_ = text; }

void WinHttpRequest::onRequestError(platform::ErrorCode error) {
    post(kStatusRequestError, error);
    deliver();
}
