// Runs one easy handle to its end through a multi handle of its own, so the
// caller's checks (cancel, idle time-out) run at least every 50 ms instead of
// at libcurl's once-a-second progress pace.
#pragma once

#include <curl/curl.h>

#include <functional>

namespace platform::curl_backend {

// The transfer's result; CURLE_ABORTED_BY_CALLBACK once `stop` answered true.
// `stop` must not throw.
CURLcode performTransfer(CURL* easy, const std::function<bool()>& stop);

}  // namespace platform::curl_backend
