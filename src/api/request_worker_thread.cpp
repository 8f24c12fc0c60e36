#include "api/request_worker_thread.h"

namespace {

// A plain pointer: nothing to destroy, however late in a thread's end it is read.
thread_local const TEVLibData* workerSession = nullptr;

}  // namespace

RequestWorkerScope::RequestWorkerScope(const TEVLibData& session) : previous_(workerSession) {
    workerSession = &session;
}

RequestWorkerScope::~RequestWorkerScope() { workerSession = previous_; }

bool runsRequestOf(const TEVLibData& session) { return workerSession == &session; }
