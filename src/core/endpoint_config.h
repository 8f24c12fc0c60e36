// The per-environment endpoint table: the identity service's base URL and the
// fixed request paths.
#pragma once

#include <memory>
#include <string>

#include "core/environment.h"

namespace kesta::vor::internal {

class IKestaEndpointConfig {
public:
    virtual std::string GetPostAuthWorkflowPath() const = 0;
    virtual std::string GetManageAccountWorkflowPath() const = 0;
    virtual std::string GetAlternateUserWorkflowPath() const = 0;
    virtual std::string GetErrorNotificationWorkflowPath() const = 0;
    // Base URL (scheme and host) for the table's environment; empty when it has none.
    virtual std::string GetIdentityServiceUrl() const = 0;
    virtual std::string GetTokenPath() const = 0;
    virtual std::string GetProfilePath() const = 0;
    virtual std::string GetInvalidateTokenPath() const = 0;
    virtual std::string GetJumpTokenPath() const = 0;
    virtual std::string GetAuthorizePath() const = 0;
    virtual ~IKestaEndpointConfig() = default;
};

class KestaEndpointConfig final : public IKestaEndpointConfig {
public:
    KestaEndpointConfig();
    explicit KestaEndpointConfig(Environment environment);

    std::string GetPostAuthWorkflowPath() const override;
    std::string GetManageAccountWorkflowPath() const override;
    std::string GetAlternateUserWorkflowPath() const override;
    std::string GetErrorNotificationWorkflowPath() const override;
    std::string GetIdentityServiceUrl() const override;
    std::string GetTokenPath() const override;
    std::string GetProfilePath() const override;
    std::string GetInvalidateTokenPath() const override;
    std::string GetJumpTokenPath() const override;
    std::string GetAuthorizePath() const override;

private:
    std::uint32_t environment_;
};

// Deleter of an owned endpoint table (nothing for none).
void deleteEndpointConfig(IKestaEndpointConfig* config);

struct EndpointConfigDeleter {
    void operator()(IKestaEndpointConfig* config) const { deleteEndpointConfig(config); }
};
using EndpointConfigPtr = std::unique_ptr<IKestaEndpointConfig, EndpointConfigDeleter>;

EndpointConfigPtr MakeEndpointConfig(Environment environment);

// The base URL a session uses when its caller names no endpoint: that of the
// environment GetEnvironment selects, production when none is selected. Always true.
bool GetDefaultIdentityServiceUrl(std::string& url);

}  // namespace kesta::vor::internal
