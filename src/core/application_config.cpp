/*
 * Settles the client values, platform facts and endpoint table once, at construction; the
 * accessors then only hand out what was stored. The parameters have been moved from by the time
 * the body runs, so it reads the members instead. A missing default secret setting leaves the
 * default secret empty and is not reported.
 */
#include "core/application_config.h"

#include "core/library_settings.h"

namespace kesta::vor::internal {

ApplicationConfig::ApplicationConfig(std::string clientId, std::string clientSecret, std::string scope,
                                     std::string libraryVersion, std::string platform, std::string osVersion,
                                     Environment environment, EndpointConfigPtr endpointConfig)
    : clientId_(std::move(clientId)),
      clientSecret_(std::move(clientSecret)),
      scope_(std::move(scope)),
      libraryVersion_(std::move(libraryVersion)),
      platform_(std::move(platform)),
      osVersion_(std::move(osVersion)),
      environment_(environment),
      endpointConfig_(std::move(endpointConfig)),
      redirectUri_(kInstallerRedirectUri) {
    // The default secret is a setting supplied with the library, not part of its code.
    const std::string secret = GetLibrarySetting(kSettingDefaultClientSecret).value_or(std::string());
    for (Environment e = 1; e <= 5; ++e) {
        defaultClientIds_[e] = "vor_refapp1";
        defaultClientSecrets_[e] = secret;
        defaultScopes_[e] = "openid,KestaID";
    }
    if (!endpointConfig_) endpointConfig_ = MakeEndpointConfig(environment_);
    // An environment outside 1 to 5, say 7, has no defaults, so the caller's values stay as given,
    // empty ones included.
    if (clientId_.empty() || clientSecret_.empty() || scope_.empty()) {
        auto id = defaultClientIds_.find(environment_);
        if (id != defaultClientIds_.end()) {
            clientId_ = id->second;
            clientSecret_ = defaultClientSecrets_.at(environment_);
            scope_ = defaultScopes_.at(environment_);
        }
    }
    // Must follow the fallback table above, which guarantees a non-null pointer here.
    identityServiceUrl_ = endpointConfig_->GetIdentityServiceUrl();
}

}  // namespace kesta::vor::internal
