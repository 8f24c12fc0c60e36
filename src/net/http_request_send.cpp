// The one blocking send of the current HTTP layer.
#include "net/http_request.h"

namespace kesta::vor::internal {

// Until the transport is in place every send ends as a local failure.
HttpRequestStatus HttpRequest::SendHttpRequestSyncInternal() {
    HttpResponse response;
    response.status = kHttpOtherFailure;
    response_ = response;
    return kHttpOtherFailure;
}

}  // namespace kesta::vor::internal
