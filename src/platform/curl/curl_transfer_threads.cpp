#include "platform/curl/curl_transfer_threads.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

#include "platform/https_client.h"
#include "platform/no_destructor.h"

namespace platform::curl_backend {
namespace {

class TransferThreads {
public:
    bool run(std::function<void()> job) {
        {
            std::lock_guard<std::mutex> guard(lock_);
            if (idle_ > 0) {
                --idle_;  // that thread is now promised this job
                jobs_.push_back(std::move(job));
                wake_.notify_one();
                return true;
            }
        }
        try {
            std::thread([this, first = std::move(job)]() mutable { serve(std::move(first)); }).detach();
        } catch (const std::system_error&) {
            return false;
        }
        return true;
    }

private:
    void serve(std::function<void()> job) {
        for (;;) {
            job();
            job = nullptr;  // what the job held goes before the wait
            std::unique_lock<std::mutex> guard(lock_);
            ++idle_;
            if (!wake_.wait_for(guard, kTransferThreadIdleLife, [this] { return !jobs_.empty(); })) {
                --idle_;
                return;
            }
            job = std::move(jobs_.front());
            jobs_.pop_front();
        }
    }

    std::mutex lock_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> jobs_;
    // Threads waiting for work, less the jobs queued for them.
    std::size_t idle_ = 0;
};

TransferThreads& transferThreads() {
    // Never destroyed: its threads wait on it while the process exits.
    static NoDestructor<TransferThreads> threads;
    return threads.get();
}

}  // namespace

bool runOnTransferThread(std::function<void()> job) { return transferThreads().run(std::move(job)); }

}  // namespace platform::curl_backend

namespace platform {

bool startHttpsRequest(const HttpsRequest& request, HttpsEvents& events, std::function<bool()> cancelled,
                       std::function<void(HttpsOutcome)> finished) {
    return curl_backend::runOnTransferThread(
        [&request, &events, cancelled = std::move(cancelled), finished = std::move(finished)] {
            finished(sendHttpsRequest(request, events, cancelled));
        });
}

}  // namespace platform
