/*
 * Builds and hands out the library's loggers, configurations, stores and connectors from one
 * process-wide factory. Loggers are kept per tag and write through a target that the first request
 * sets up. Configurations are handed in by the caller and read back when clients are built, so
 * they have to be set first; without one, the endpoint falls back to production and no client
 * configuration is made. loggerLock_ covers the loggers and configLock_ covers the configurations
 * and the connector maker. GetLogger wraps the factory and answers null after shut-down or on an
 * exception.
 */
#include "core/vor_lib_factory.h"

#include "core/library_state.h"
#include "core/session_identifier.h"
#include "core/user_identity_mode.h"
#include "core/uuid_text.h"
#include "logging/log_shared.h"
#include "logging/logging_core.h"
#include "logging/vor_log_target_default.h"
#include "logging/vor_logger.h"
#include "net/identity_client_config.h"
#include "net/identity_connector.h"
#include "platform/named_sync.h"
#include "platform/no_destructor.h"
#include "platform/text.h"
#include "storage/storage_manager.h"
#include "storage/user_principal_manager.h"
#include "storage/user_principal_store.h"

namespace kesta::vor::internal {
namespace {

constexpr const char* kFactoryTag = "VorLibFactory";

// The process's factory, never destroyed: detached workers build stores and
// connectors through it and log through its loggers while the process exits.
// The shut-down is announced at unload by the lifecycle state itself.
std::unique_ptr<VorLibFactory>& factorySlot() {
    static platform::NoDestructor<std::unique_ptr<VorLibFactory>> slot;
    return slot.get();
}

std::wstring wide(const std::string& utf8) { return platform::utf8ToWideLenient(utf8); }

}  // namespace

VorLibFactory& VorLibFactory::GetInstance() {
    static std::once_flag once;
    // If construction throws, the once flag stays unset and the next caller tries again.
    std::call_once(once, [] { factorySlot() = std::make_unique<VorLibFactory>(); });
    return *factorySlot();
}

VorLibFactory::VorLibFactory() = default;

VorLibFactory::~VorLibFactory() {
    // The loggers go before the configurations; the named mutex belongs to its
    // holder, which releases it itself.
    loggers_.clear();
    workflowConfig_.reset();
    applicationConfig_.reset();
}

AbstractLogger* VorLibFactory::GetOrCreateLogger(const std::string& tag, const std::string& namePart1,
                                                 const std::string& namePart2) {
    std::lock_guard<std::mutex> guard(loggerLock_);
    // Only the request that creates the target decides the log file's name; the name parts of
    // later calls have no effect.
    if (!targetCreated_) {
        auto target = std::make_unique<LogTargetDefault>();
        target->SelectLevelFromMarkerFiles();
        const std::wstring fileName = wide(LogFileName(namePart1, namePart2));
        target->SetLogFile(fileName.c_str());
        LoggingCore::GetInstance()->AddTarget(std::move(target));
        // Set last, so an exception in the steps above leaves the set-up to be tried again by the
        // next call.
        targetCreated_ = true;
    }
    // A new tag gets a null entry first. Should building the logger throw, the entry stays null
    // and the next call for that tag builds it.
    auto& logger = loggers_[tag];
    if (!logger)
        logger = std::make_unique<Logger>(wide(SessionIdentifier::GetInstance().Text()), L"VOR", L"vor-lib", wide(tag));
    // The factory keeps ownership; callers must not delete the logger.
    return logger.get();
}

void VorLibFactory::SetApplicationConfig(std::unique_ptr<ApplicationConfig> config) {
    {
        // The old configuration is destroyed by the assignment, so pointers obtained earlier from
        // GetApplicationConfig end here.
        std::lock_guard<std::mutex> guard(configLock_);
        applicationConfig_ = std::move(config);
    }
    // The state changes only after the configuration is in place and the lock is released, so
    // SetLibraryState runs without holding configLock_.
    SetLibraryState(kInitState);
}

void VorLibFactory::SetWorkflowConfig(std::unique_ptr<WorkflowConfig> config) {
    {
        std::lock_guard<std::mutex> guard(configLock_);
        workflowConfig_ = std::move(config);
    }
    // Same order as for the application configuration: store first, then announce the state.
    SetLibraryState(kWorkflowState);
}

const ApplicationConfig* VorLibFactory::GetApplicationConfig() const {
    // The lock covers reading the pointer, not using the object, which lives until the next
    // SetApplicationConfig or the factory's end.
    std::lock_guard<std::mutex> guard(configLock_);
    return applicationConfig_.get();
}

const WorkflowConfig* VorLibFactory::GetWorkflowConfig() const {
    std::lock_guard<std::mutex> guard(configLock_);
    return workflowConfig_.get();
}

EndpointConfigPtr VorLibFactory::CreateEndpointConfig() const {
    const ApplicationConfig* config = GetApplicationConfig();
    // Before any application configuration is set, the production environment is used.
    return MakeEndpointConfig(config ? config->GetEnvironment() : kEnvironmentProduction);
}

std::unique_ptr<IdentityClientConfig> VorLibFactory::CreateIdentityClientConfig(const std::string& scope,
                                                                                const std::string& clientId,
                                                                                const std::string& clientSecret) const {
    const ApplicationConfig* config = GetApplicationConfig();
    if (!config) return nullptr;
    auto client = std::make_unique<IdentityClientConfig>();
    // Each empty argument is filled from the application configuration on its own, so a caller may
    // override just the scope and keep the configured id and secret. The service address comes
    // from the configuration in every case.
    client->clientId = clientId.empty() ? config->ClientId() : clientId;
    client->clientSecret = clientSecret.empty() ? config->ClientSecret() : clientSecret;
    client->scope = scope.empty() ? config->Scope() : scope;
    client->identityServiceUrl = config->IdentityServiceUrl();
    return client;
}

std::unique_ptr<IUserPrincipalMgr> VorLibFactory::CreateUserPrincipalManager() const {
    return std::make_unique<UserPrincipalManager>(CreateUserPrincipalStore());
}

std::unique_ptr<UserPrincipalStore> VorLibFactory::CreateUserPrincipalStore() const {
    return std::make_unique<UserPrincipalStore>("VOR_CREATOR_ID", "VOR_GROUP_ID");
}

std::unique_ptr<StorageManager> VorLibFactory::CreateStorageManager() {
    // The mode is read once per factory, so every storage manager it makes gets the same answer.
    return std::make_unique<StorageManager>(IsUserSpecificIdentityEnabled());
}

std::unique_ptr<IdentityMgtSystemConnector> VorLibFactory::CreateTEVConnector(const std::string& scope,
                                                                             const std::string& clientId,
                                                                             const std::string& clientSecret) const {
    {
        // This block must end before the configuration is built below: CreateIdentityClientConfig
        // takes configLock_ again through GetApplicationConfig, and a std::mutex cannot be locked
        // twice by one thread.
        std::lock_guard<std::mutex> guard(configLock_);
        // The maker replaces the whole construction and ignores scope, id and secret. It runs
        // under configLock_, so it must not call factory methods that take that lock.
        if (connectorMaker_) return connectorMaker_();
    }
    // Without an application configuration the connector receives a null client configuration.
    return std::make_unique<TEVConnector>(CreateIdentityClientConfig(scope, clientId, clientSecret));
}

void VorLibFactory::SetConnectorMakerForTesting(ConnectorMaker maker) {
    std::lock_guard<std::mutex> guard(configLock_);
    connectorMaker_ = std::move(maker);
}

// Looks for an identifier in three steps: the stored principal unless skipped, then the value
// remembered from an earlier call, then a new UUID. The result is a reference to the member, so a
// later call can change the text behind it; copy it to keep it. A generated value is remembered in
// this object only, not written to the store here.
const std::string& VorLibFactory::GetIdentifierForTEVInteraction(bool skipStoredPrincipal) {
    static const char* kOperation = "GetIdentifierForTEVInteraction";
    static const char* kNotLogged = "(not logged)";
    // May be null, for example after shut-down, so each use below is checked.
    AbstractLogger* log = GetLogger(kFactoryTag);
    if (!skipStoredPrincipal) {
        PrincipalStatus status = kPrincipalSuccess;
        auto principal = CreateUserPrincipalManager()->GetUserPrincipal(status);
        if (status == kPrincipalSuccess && principal) {
            deviceTokenIdentifier_ = principal->plainIdentifier;
            // The identifier is kept protected at rest; it never goes into the log.
            if (log) log->Debug("%s: Device token identifier is %s", kOperation, kNotLogged);
        }
    }
    // Skipping the stored principal skips only the lookup; an identifier remembered from an
    // earlier call is still returned.
    if (!deviceTokenIdentifier_.empty()) return deviceTokenIdentifier_;
    std::string uuid;
    if (GenerateUuidString(uuid) == 0 && !uuid.empty()) {
        deviceTokenIdentifier_ = std::move(uuid);
        if (log) log->Debug("%s: Genereated device token identifier is %s", kOperation, kNotLogged);
        return deviceTokenIdentifier_;
    }
    if (log) log->Fatal("", "Failed to generate the uuid");
    // Reached only when no identifier could be found or made, so the returned text is empty and
    // callers have to check for that.
    return deviceTokenIdentifier_;
}

bool VorLibFactory::IsUserSpecificIdentityEnabled() {
    // The store is read on the first call only, so a change to the switch takes effect in a new
    // process. A failed read leaves the member at its initial value.
    std::call_once(userSpecificOnce_, [this] {
        bool flag = false;
        if (ReadUserSpecificIdentityFlag(flag) == 0) userSpecificIdentity_ = flag;
    });
    return userSpecificIdentity_;
}

NamedMutexHolder& VorLibFactory::GetNamedMutex(const std::wstring& name) {
    // Never destroyed, like the factory: a worker may wait on it during exit.
    static platform::NoDestructor<NamedMutexHolder> holder;
    static std::once_flag once;
    // The first caller's name decides which mutex is opened; later calls get the same holder
    // whatever name they pass.
    std::call_once(once, [&name] { createOrOpenNamedMutex(holder.get(), name); });
    return holder.get();
}

std::string LogFileName(const std::string& namePart1, const std::string& namePart2) {
    const std::string parts = namePart1 + namePart2;
    // Parts "a" and "b" give "VORClient_ab.log"; two empty parts give "VORClient_default.log".
    return "VORClient_" + (parts.empty() ? std::string("default") : parts) + ".log";
}

AbstractLogger* GetLogger(const std::string& tag, const std::string& namePart1, const std::string& namePart2) {
    // Checked before the factory is touched, so a late call neither creates the factory nor adds a
    // logger.
    if (GetLibraryState() == kShutdownState) return nullptr;
    try {
        return VorLibFactory::GetInstance().GetOrCreateLogger(tag, namePart1, namePart2);
    } catch (...) {
        // Creating a logger can throw, for instance when memory runs out; the caller then goes on
        // without logging.
        return nullptr;
    }
}

}  // namespace kesta::vor::internal
