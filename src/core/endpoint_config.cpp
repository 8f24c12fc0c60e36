/*
 * Answers where the identity service lives for an environment and which path each request uses.
 * Only the base URL depends on the environment; the paths are the same for all of them. Lookups
 * share one read-only map, built on the first call.
 */
#include "core/endpoint_config.h"

#include <map>

#include "platform/no_destructor.h"

namespace kesta::vor::internal {

namespace {

// Development and staging share the staging deployment.
// Never destroyed: workers read it while the process exits.
const std::map<std::uint32_t, std::string>& identityServiceUrls() {
    static const platform::NoDestructor<std::map<std::uint32_t, std::string>> urls(
        std::map<std::uint32_t, std::string>{
            {kEnvironmentDevelopment, "https://identity-stg.kesta.com"},
            {kEnvironmentStaging, "https://identity-stg.kesta.com"},
            {kEnvironmentProduction, "https://identity.kesta.com"},
        });
    return urls.get();
}

}  // namespace

KestaEndpointConfig::KestaEndpointConfig() : KestaEndpointConfig(kEnvironmentProduction) {}
// A negative environment wraps to a large unsigned number, matches no map entry and so yields an
// empty base URL.
KestaEndpointConfig::KestaEndpointConfig(Environment environment)
    : environment_(static_cast<std::uint32_t>(environment)) {}

std::string KestaEndpointConfig::GetPostAuthWorkflowPath() const { return "/v1/workflow/post_auth"; }
std::string KestaEndpointConfig::GetManageAccountWorkflowPath() const { return "/v1/workflow/manage_account"; }
std::string KestaEndpointConfig::GetAlternateUserWorkflowPath() const { return "/v1/workflow/auth/alternate_user"; }
std::string KestaEndpointConfig::GetErrorNotificationWorkflowPath() const { return "/v1/workflow/error_notification"; }
std::string KestaEndpointConfig::GetTokenPath() const { return "/tev/token/v1"; }
std::string KestaEndpointConfig::GetProfilePath() const { return "/tev/profile/v1"; }
std::string KestaEndpointConfig::GetInvalidateTokenPath() const { return "/tev/invalidate_token/v1"; }
std::string KestaEndpointConfig::GetJumpTokenPath() const { return "/tev/jumptoken/v1"; }
std::string KestaEndpointConfig::GetAuthorizePath() const { return "/tev/authorize/v1"; }

// Environments 3 and 4 have no entry and give an empty string, so a caller has to expect one.
std::string KestaEndpointConfig::GetIdentityServiceUrl() const {
    const auto& urls = identityServiceUrls();
    auto it = urls.find(environment_);
    return it == urls.end() ? std::string() : it->second;
}

// Deletes through the interface's virtual destructor, so the concrete table is destroyed properly;
// null is a no-op.
void deleteEndpointConfig(IKestaEndpointConfig* config) { std::default_delete<IKestaEndpointConfig>()(config); }

EndpointConfigPtr MakeEndpointConfig(Environment environment) {
    // The two smart pointers have different deleter types and don't convert, so ownership is
    // handed over as a raw pointer.
    return EndpointConfigPtr(std::make_unique<KestaEndpointConfig>(environment).release());
}

bool GetDefaultIdentityServiceUrl(std::string& url) {
    Environment environment = kEnvironmentProduction;
    // The result can be ignored because GetEnvironment leaves the variable untouched when it finds
    // no override, so production stays in place.
    GetEnvironment(environment);
    url = KestaEndpointConfig(environment).GetIdentityServiceUrl();
    return true;
}

}  // namespace kesta::vor::internal
