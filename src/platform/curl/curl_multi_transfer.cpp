#include "platform/curl/curl_multi_transfer.h"

#include <memory>

namespace platform::curl_backend {
namespace {

constexpr int kCheckIntervalMillis = 50;

struct MultiDeleter {
    void operator()(CURLM* multi) const { curl_multi_cleanup(multi); }
};

// Detaches the easy handle before the multi handle goes, whatever path ends the transfer.
class Attached {
public:
    Attached(CURLM* multi, CURL* easy) : multi_(multi), easy_(easy), ok_(curl_multi_add_handle(multi, easy) == CURLM_OK) {}
    ~Attached() {
        if (ok_) curl_multi_remove_handle(multi_, easy_);
    }
    Attached(const Attached&) = delete;
    Attached& operator=(const Attached&) = delete;
    bool ok() const { return ok_; }

private:
    CURLM* multi_;
    CURL* easy_;
    bool ok_;
};

}  // namespace

CURLcode performTransfer(CURL* easy, const std::function<bool()>& stop) {
    const std::unique_ptr<CURLM, MultiDeleter> multi(curl_multi_init());
    if (!multi) return CURLE_OUT_OF_MEMORY;
    const Attached attached(multi.get(), easy);
    if (!attached.ok()) return CURLE_OUT_OF_MEMORY;
    for (;;) {
        int running = 0;
        if (curl_multi_perform(multi.get(), &running) != CURLM_OK) return CURLE_OUT_OF_MEMORY;
        int queued = 0;
        while (CURLMsg* message = curl_multi_info_read(multi.get(), &queued))
            if (message->msg == CURLMSG_DONE && message->easy_handle == easy) return message->data.result;
        if (running == 0) return CURLE_OK;
        if (stop()) return CURLE_ABORTED_BY_CALLBACK;
        // Returns early on socket activity or when one of libcurl's own timers
        // (the connect time-out, say) is due.
        if (curl_multi_poll(multi.get(), nullptr, 0, kCheckIntervalMillis, nullptr) != CURLM_OK)
            return CURLE_OUT_OF_MEMORY;
        if (stop()) return CURLE_ABORTED_BY_CALLBACK;
    }
}

}  // namespace platform::curl_backend
