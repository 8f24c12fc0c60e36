/*
 * Guards a session's values with one mutex: the accessors lock, copy or replace a value and
 * return, so no caller holds a reference into the maps. Construction fills the table of status
 * names, and init then adds the helper, which stays null until that succeeds. Destruction drops
 * the helper and fulfils the release promise, if one was set.
 */
#include "api/tev_lib_data.h"

#include "api/error_codes.h"
#include "core/legacy_utilities.h"
#include "logging/legacy_logger.h"
#include "net/tev_lib_helper.h"

TEVLibData::TEVLibData() { initErrorMap(); }

// The promise pointer is copied out under the lock and fulfilled after the lock is freed, so the
// waiter is not woken while it is held. The strings, maps and mutex are destroyed only after that.
TEVLibData::~TEVLibData() {
    std::promise<int>* promise;
    {
        std::lock_guard<std::mutex> guard(lock_);
        clientContext_ = nullptr;
        helperCell_.reset();
        helper_.reset();
        promise = releasePromise_;
    }
    if (promise) promise->set_value(0);
}

bool TEVLibData::init() {
    try {
        helper_ = std::make_unique<TEVLibHelper>();
        helperCell_ = std::make_unique<TEVLibHelper*>(helper_.get());
        return true;
    } catch (const std::bad_alloc&) {
        // The second allocation may be the one that failed; dropping the helper keeps helper()
        // null after a false answer.
        helper_.reset();
        Logger::getInstance().logWarn("TEVLibData", "failed in TEVLibData init, in TEVLibHelper allocation");
        return false;
    }
}

void TEVLibData::initErrorMap() {
    // emplace keeps the first name if a code is listed twice.
    for (const auto& [code, name] : tevlib::kErrorNames) errorMap_.emplace(code, name);
}

bool TEVLibData::getErrorStringForCode(std::int32_t code, std::string& name) {
    {
        std::lock_guard<std::mutex> guard(lock_);
        if (errorMap_.empty()) initErrorMap();
        if (auto it = errorMap_.find(code); it != errorMap_.end()) {
            name = it->second;
            return true;
        }
    }
    // The table is searched first, so a listed code keeps its own name. Otherwise 503 becomes
    // "HTTP_ERROR_503", while 400 and 600 fall to the generic name.
    if (code >= 401 && code <= 599) {
        std::string utf8;
        name = utilWideToUtf8((L"HTTP_ERROR_" + std::to_wstring(code)).c_str(), utf8) ? utf8 : "TEV_ERROR_FAILURE";
        return true;
    }
    Logger::getInstance().logWarn("TEVLibData", "errorCode does not exists in the error map, return generic error ");
    name = "TEV_ERROR_FAILURE";
    return true;
}

std::string TEVLibData::text(SessionText field) const {
    std::lock_guard<std::mutex> guard(lock_);
    auto it = texts_.find(field);
    return it == texts_.end() ? std::string() : it->second;
}

void TEVLibData::setText(SessionText field, std::string value) {
    std::lock_guard<std::mutex> guard(lock_);
    texts_[field] = std::move(value);
}

std::wstring TEVLibData::sessionGuid() const {
    std::lock_guard<std::mutex> guard(lock_);
    return sessionGuid_;
}

void TEVLibData::setSessionGuid(std::wstring guid) {
    std::lock_guard<std::mutex> guard(lock_);
    sessionGuid_ = std::move(guid);
}

bool TEVLibData::rememberProxyCredentials() const {
    std::lock_guard<std::mutex> guard(lock_);
    return rememberProxyCredentials_;
}

void TEVLibData::setRememberProxyCredentials(bool remember) {
    std::lock_guard<std::mutex> guard(lock_);
    rememberProxyCredentials_ = remember;
}

std::int32_t TEVLibData::maxRetryDurationInMillisecs() const {
    std::lock_guard<std::mutex> guard(lock_);
    return maxRetryDurationInMillisecs_;
}

std::int32_t TEVLibData::maxRetryCount() const {
    std::lock_guard<std::mutex> guard(lock_);
    return maxRetryCount_;
}

void TEVLibData::setRetryLimits(std::int32_t duration, std::int32_t count) {
    std::lock_guard<std::mutex> guard(lock_);
    maxRetryDurationInMillisecs_ = duration;
    maxRetryCount_ = count;
}

void* TEVLibData::clientContext() const {
    std::lock_guard<std::mutex> guard(lock_);
    return clientContext_;
}

void TEVLibData::setClientContext(void* context) {
    std::lock_guard<std::mutex> guard(lock_);
    clientContext_ = context;
}

TEVLibHelper* TEVLibData::helper() const {
    std::lock_guard<std::mutex> guard(lock_);
    // The session keeps ownership and the lock covers only this read: the caller must hold the
    // session while it uses the pointer.
    return helper_.get();
}

void TEVLibData::setReleasePromise(std::promise<int>* promise) {
    std::lock_guard<std::mutex> guard(lock_);
    // Not owned: the promise must live until the destructor has fulfilled it.
    releasePromise_ = promise;
}
