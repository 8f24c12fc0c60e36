#include "platform/curl/curl_transfer_threads.h"

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

#include "platform/https_client.h"
#include "platform/no_destructor.h"

namespace platform::curl_backend {
namespace {

struct Job {
    std::function<void()> work;
    std::function<void()> then;
};

class TransferThreads {
public:
    bool run(Job job) {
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
    void serve(Job job) {
        for (;;) {
            job.work();
            job.work = nullptr;  // what the work held goes before the wait
            {
                // Waiting before the caller hears of the end: its next request
                // finds this thread instead of starting another.
                std::lock_guard<std::mutex> guard(lock_);
                ++idle_;
            }
            if (job.then) job.then();
            job.then = nullptr;
            std::unique_lock<std::mutex> guard(lock_);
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
    std::deque<Job> jobs_;
    // Threads waiting for work, less the jobs queued for them.
    std::size_t idle_ = 0;
};

TransferThreads& transferThreads() {
    // Never destroyed: its threads wait on it while the process exits.
    static NoDestructor<TransferThreads> threads;
    return threads.get();
}

}  // namespace

bool runOnTransferThread(std::function<void()> work, std::function<void()> then) {
    return transferThreads().run(Job{std::move(work), std::move(then)});
}

}  // namespace platform::curl_backend

namespace platform {

bool startHttpsRequest(const HttpsRequest& request, HttpsEvents& events, std::function<bool()> cancelled,
                       std::function<void(HttpsOutcome)> finished) {
    auto outcome = std::make_shared<HttpsOutcome>(HttpsOutcome::failed);
    return curl_backend::runOnTransferThread(
        [&request, &events, cancelled = std::move(cancelled), outcome] {
            *outcome = sendHttpsRequest(request, events, cancelled);
        },
        [finished = std::move(finished), outcome] { finished(*outcome); });
}

}  // namespace platform
