// Which session's request the calling thread is the worker of, so that a call
// made from inside that request (its client callback) can be told apart.
#pragma once

class TEVLibData;

// Marks the calling thread as the worker of a request of `session` for the
// scope. The session outlives the scope: the request's key holds it.
class RequestWorkerScope {
public:
    explicit RequestWorkerScope(const TEVLibData& session);
    ~RequestWorkerScope();
    RequestWorkerScope(const RequestWorkerScope&) = delete;
    RequestWorkerScope& operator=(const RequestWorkerScope&) = delete;

private:
    const TEVLibData* previous_;
};

// True on the worker thread of a running request of `session`.
bool runsRequestOf(const TEVLibData& session);
