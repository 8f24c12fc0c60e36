// The connector's requests: each a form POST to one path of the identity
// service, sent blocking through the current HTTP layer.
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "core/application_config.h"
#include "core/text_conversion.h"
#include "core/url_encoding.h"
#include "core/vor_lib_factory.h"
#include "logging/vor_logger.h"
#include "net/identity_client_config.h"
#include "net/identity_connector.h"
#include "net/identity_requests.h"
#include "storage/storage_manager.h"

namespace kesta::vor::internal {

namespace {

constexpr int kRequestTimeoutSeconds = 30;

AbstractLogger* Log() { return GetLogger("TEVConnector"); }

std::wstring Wide(const std::string& text) {
    std::wstring out;
    Utf8ToWide(text, out);
    return out;
}

// Joins the fields in the order given: a field "a" with "1", an empty "b" marked skipWhenEmpty and
// a field "c" with "2" give a=1&c=2. Names go in as they are, and so do values without
// `formEncoded`, so such a value must already be fit for a form body.
std::string Body(const std::vector<FormField>& fields) {
    std::string body;
    for (const FormField& f : fields) {
        if (f.skipWhenEmpty && f.value.empty()) continue;
        // The test looks at the text built so far, not at an index, so skipped leading fields
        // leave no stray separator.
        if (!body.empty()) body += '&';
        body += f.name;
        body += '=';
        if (f.formEncoded) FormUrlEncode(f.value.c_str(), body);
        else body += f.value;
    }
    return body;
}

// The saved proxy pair goes with every request; the storage manager lives for this call only.
void AddProxyCredentials(HttpRequest& request) {
    auto storage = VorLibFactory::GetInstance().CreateStorageManager();
    if (!storage) return;
    std::wstring user, password;
    // Zero is the storage manager's success answer. Without a saved user name no pair is set, and
    // a failed read does not stop the request from being sent.
    if (storage->GetProxyCredentials(user, password) == 0 && !user.empty())
        request.SetProxyCredentials(std::move(user), std::move(password));
}

}  // namespace

std::string RequestLocale() {
    const WorkflowConfig* workflow = VorLibFactory::GetInstance().GetWorkflowConfig();
    return workflow && !workflow->Locale().empty() ? workflow->Locale() : "en_US";
}

std::pair<std::wstring, std::wstring> FormContentType() {
    return {L"Content-Type", L"application/x-www-form-urlencoded"};
}

bool SendIdentityRequest(const IdentityClientConfig& config, const char* operation, const std::string& path,
                         const std::vector<FormField>& fields, const HttpHeaderList& headers, SentRequest& sent) {
    const std::wstring url = Wide(config.identityServiceUrl + path);
    // URL and body are put together as narrow text and widened only here, because the connector
    // factory takes wide text.
    std::unique_ptr<HttpRequest> request = CreateHttpRestConnectorForPost(url, headers, {}, Wide(Body(fields)));
    if (!request) {
        if (operation)
            if (AbstractLogger* log = Log()) log->Fatal("", "HttpRequest instance not found in %s", operation);
        return false;
    }
    AddProxyCredentials(*request);
    sent.status = request->SendHttpRequestSync(sent.response, kRequestTimeoutSeconds);
    // True means only that a request object existed and was used; a failed transfer shows in
    // `sent.status`, which GrantResult turns into a result.
    return true;
}

IdentityServiceStatus GrantResult(const char* operation, const SentRequest& sent, std::wstring& answer) {
    const std::uint16_t code = sent.response.httpStatusCode;
    if (sent.status == kHttpSuccess) {
        // Any other code under a success status, such as 204, would still return success but leave
        // `answer` as the caller passed it.
        if (code == 200) answer = sent.response.text;
        return kIdentitySuccess;
    }
    // Both tests must hold: a client error with code 401 goes on to the mapped status below and
    // hands out no answer.
    if (sent.status == kHttpClientError && code == 400) {
        answer = sent.response.text;
        if (operation)
            if (AbstractLogger* log = Log())
                log->Error("", "%s : Got http error 400 with Error response %s", operation,
                           ParseErrorResponse(sent.response.text).c_str());
        return kIdentityCredentialsInvalid;
    }
    if (operation)
        if (AbstractLogger* log = Log())
            log->Error("", "%s : Http error %d occurred with Error response %s", operation, static_cast<int>(code),
                       ParseErrorResponse(sent.response.text).c_str());
    return MapHttpRequestStatus(sent.status);
}

}  // namespace kesta::vor::internal
