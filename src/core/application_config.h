// The configuration records the library factory owns: client values, platform
// facts and the endpoint table (ApplicationConfig), and the locale (WorkflowConfig).
#pragma once

#include <map>
#include <string>

#include "core/endpoint_config.h"
#include "core/environment.h"

namespace kesta::vor::internal {

// Where the installer framework's sign-in dialogs end.
inline constexpr const char* kInstallerRedirectUri = "https://installer.kesta.com/identity/complete";

class ApplicationConfig {
public:
    // When any one of client id, client secret and scope is empty, all three take
    // the environment's defaults. `endpointConfig` is taken over; none makes a
    // table for the environment.
    ApplicationConfig(std::string clientId, std::string clientSecret, std::string scope, std::string libraryVersion,
                      std::string platform, std::string osVersion, Environment environment,
                      EndpointConfigPtr endpointConfig = nullptr);

    const std::string& IdentityServiceUrl() const { return identityServiceUrl_; }
    const std::string& ClientId() const { return clientId_; }
    const std::string& ClientSecret() const { return clientSecret_; }
    const std::string& Scope() const { return scope_; }
    const std::string& LibraryVersion() const { return libraryVersion_; }
    const std::string& Platform() const { return platform_; }
    const std::string& OsVersion() const { return osVersion_; }
    Environment GetEnvironment() const { return environment_; }
    const IKestaEndpointConfig& EndpointConfig() const { return *endpointConfig_; }
    const std::string& RedirectUri() const { return redirectUri_; }

private:
    std::string identityServiceUrl_;
    std::string clientId_;
    std::string clientSecret_;
    std::string scope_;
    std::string libraryVersion_;
    std::string platform_;
    std::string osVersion_;
    Environment environment_;
    EndpointConfigPtr endpointConfig_;
    std::map<Environment, std::string> defaultClientIds_;
    std::map<Environment, std::string> defaultClientSecrets_;
    std::map<Environment, std::string> defaultScopes_;
    std::string redirectUri_;
};

class WorkflowConfig {
public:
    WorkflowConfig(std::string locale, std::string second, std::string third)
        : locale_(std::move(locale)), second_(std::move(second)), third_(std::move(third)) {}

    // The locale the identity-service requests send ("en_US" when empty).
    const std::string& Locale() const { return locale_; }

private:
    std::string locale_;
    std::string second_;
    std::string third_;
};

}  // namespace kesta::vor::internal
