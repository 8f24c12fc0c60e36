// The current generation's process-wide context: it holds the configuration
// records, the component loggers, the device token identifier and the
// user-specific-identity flag, and builds the current components.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "core/application_config.h"
#include "core/endpoint_config.h"

struct NamedMutexHolder;

namespace kesta::vor::internal {

class AbstractLogger;
class Logger;
class IUserPrincipalMgr;
class UserPrincipalStore;
class StorageManager;
class IdentityMgtSystemConnector;
struct IdentityClientConfig;

class VorLibFactory {
public:
    // Created on the first call, also when threads race; a creation that throws
    // is tried again by the next call.
    static VorLibFactory& GetInstance();

    VorLibFactory();
    ~VorLibFactory();
    VorLibFactory(const VorLibFactory&) = delete;
    VorLibFactory& operator=(const VorLibFactory&) = delete;

    // The logger of one component tag, made on its first request. The first
    // request also creates the log target "VORClient_<part1><part2>.log"
    // ("VORClient_default.log" for two empty parts) and registers it.
    AbstractLogger* GetOrCreateLogger(const std::string& tag, const std::string& namePart1,
                                      const std::string& namePart2);

    void SetApplicationConfig(std::unique_ptr<ApplicationConfig> config);  // then "INIT_STATE"
    void SetWorkflowConfig(std::unique_ptr<WorkflowConfig> config);        // then "WORKFLOW_STATE"
    const ApplicationConfig* GetApplicationConfig() const;
    const WorkflowConfig* GetWorkflowConfig() const;

    // The endpoint table of the installed configuration's environment, else production's.
    EndpointConfigPtr CreateEndpointConfig() const;
    // Each empty value takes the configuration's own; null without a configuration.
    std::unique_ptr<IdentityClientConfig> CreateIdentityClientConfig(const std::string& scope,
                                                                     const std::string& clientId,
                                                                     const std::string& clientSecret) const;
    std::unique_ptr<IUserPrincipalMgr> CreateUserPrincipalManager() const;
    // The principal's store, with creator "VOR_CREATOR_ID" and group "VOR_GROUP_ID".
    std::unique_ptr<UserPrincipalStore> CreateUserPrincipalStore() const;
    // A storage manager in the mode IsUserSpecificIdentityEnabled gives.
    std::unique_ptr<StorageManager> CreateStorageManager();
    // A connector owning CreateIdentityClientConfig's answer (possibly none).
    std::unique_ptr<IdentityMgtSystemConnector> CreateTEVConnector(const std::string& scope, const std::string& clientId,
                                                                   const std::string& clientSecret) const;
    // Tests stand in for the identity service; an empty function restores the real connector.
    using ConnectorMaker = std::function<std::unique_ptr<IdentityMgtSystemConnector>()>;
    void SetConnectorMakerForTesting(ConnectorMaker maker);

    // The identifier the identity service knows this device's token by: the
    // stored principal's when there is one, else the one held, else a new UUID.
    const std::string& GetIdentifierForTEVInteraction(bool skipStoredPrincipal);

    // Read once per process from the machine-wide store; false when unreadable.
    bool IsUserSpecificIdentityEnabled();

    // The one process-wide named mutex, opened under the first name asked for.
    NamedMutexHolder& GetNamedMutex(const std::wstring& name);

private:
    std::unique_ptr<ApplicationConfig> applicationConfig_;
    std::unique_ptr<WorkflowConfig> workflowConfig_;
    mutable std::mutex configLock_;

    std::mutex loggerLock_;
    bool targetCreated_ = false;
    std::map<std::string, std::unique_ptr<Logger>> loggers_;

    ConnectorMaker connectorMaker_;
    std::string deviceTokenIdentifier_;
    std::once_flag userSpecificOnce_;
    bool userSpecificIdentity_ = false;
};

// "VORClient_", the two name parts joined (or "default" when both are empty), ".log".
std::string LogFileName(const std::string& namePart1, const std::string& namePart2);

// The logger for `tag`, or null once the library is shutting down or when it
// cannot be made. Holds no lock while it builds anything.
AbstractLogger* GetLogger(const std::string& tag, const std::string& namePart1 = std::string(),
                          const std::string& namePart2 = std::string());

}  // namespace kesta::vor::internal
