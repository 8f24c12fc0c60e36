// How the identity-service connector builds, sends and reads one request.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "net/http_request.h"
#include "net/identity_connector.h"

namespace kesta::vor::internal {

struct IdentityClientConfig;

struct FormField {
    const char* name;
    std::string value;
    bool formEncoded = false;
    bool skipWhenEmpty = false;
};

struct SentRequest {
    HttpRequestStatus status = kHttpNotSet;
    HttpResponse response;
};

// The installed workflow's locale, else "en_US": never empty.
std::string RequestLocale();
std::pair<std::wstring, std::wstring> FormContentType();

// Sends the form to the service's `path` with the saved proxy credentials;
// false when no request object could be made (logged under `operation`
// unless it is null).
bool SendIdentityRequest(const IdentityClientConfig& config, const char* operation, const std::string& path,
                         const std::vector<FormField>& fields, const HttpHeaderList& headers, SentRequest& sent);

// The result of a grant or continue-token request: 0 (the answer passed out
// for HTTP 200), 3 with the answer for HTTP 400, else the mapped status.
// A null `operation` logs nothing.
IdentityServiceStatus GrantResult(const char* operation, const SentRequest& sent, std::wstring& answer);

}  // namespace kesta::vor::internal
