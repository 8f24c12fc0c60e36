// The session object: endpoint, client values and tokens of the last sign-in,
// proxy credentials, Retry-After limits, the client's context and the table of
// status names. Always held by a shared pointer; the registry, running requests
// and exports share it.
#pragma once

#include <array>
#include <cstdint>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

class TEVLibHelper;

// The UTF-8 text fields of a session.
enum class SessionText {
    clientID,
    refreshToken,
    deviceToken,
    userAccountGuid,
    scope,
    endpoint,
    proxyUsername,
    proxyPassword,
    locale,
    userAgent,
};

class TEVLibData {
public:
    TEVLibData();
    ~TEVLibData();
    TEVLibData(const TEVLibData&) = delete;
    TEVLibData& operator=(const TEVLibData&) = delete;

    // Allocates the session's helper; false (and a log line) when it cannot.
    bool init();

    // Name of a status code for callback documents; always true.
    bool getErrorStringForCode(std::int32_t code, std::string& name);

    // Fields are read by callers' threads and workers alike: every access takes
    // the session's lock.
    std::string text(SessionText field) const;
    void setText(SessionText field, std::string value);
    // Several fields read together under one hold of the lock, so they come
    // from one update (the token fields of one grant, say).
    template <std::size_t N>
    std::array<std::string, N> texts(const std::array<SessionText, N>& fields) const {
        std::array<std::string, N> out;
        std::lock_guard<std::mutex> guard(lock_);
        for (std::size_t i = 0; i < N; ++i)
            if (auto it = texts_.find(fields[i]); it != texts_.end()) out[i] = it->second;
        return out;
    }
    // Several fields written together, so no reader sees half an update.
    template <std::size_t N>
    void setTexts(std::array<std::pair<SessionText, std::string>, N> values) {
        std::lock_guard<std::mutex> guard(lock_);
        for (auto& [field, value] : values) texts_[field] = std::move(value);
    }
    std::wstring sessionGuid() const;
    void setSessionGuid(std::wstring guid);
    bool rememberProxyCredentials() const;
    void setRememberProxyCredentials(bool remember);
    std::int32_t maxRetryDurationInMillisecs() const;
    std::int32_t maxRetryCount() const;
    void setRetryLimits(std::int32_t maxRetryDurationInMillisecs, std::int32_t maxRetryCount);
    void* clientContext() const;
    void setClientContext(void* context);
    TEVLibHelper* helper() const;

    // The destructor fulfils this promise with 0, waking a waiting release.
    void setReleasePromise(std::promise<int>* promise);

private:
    void initErrorMap();

    std::unique_ptr<TEVLibHelper> helper_;
    std::unique_ptr<TEVLibHelper*> helperCell_;
    std::promise<int>* releasePromise_ = nullptr;
    std::map<SessionText, std::string> texts_;
    std::wstring sessionGuid_;
    bool rememberProxyCredentials_ = false;
    std::int32_t maxRetryDurationInMillisecs_ = 0;
    std::int32_t maxRetryCount_ = 0;
    std::map<std::int32_t, std::string> errorMap_;
    void* clientContext_ = nullptr;
    mutable std::mutex lock_;
};
