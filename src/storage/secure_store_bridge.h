// The legacy components' one way into the current generation's stores: each
// call takes one process-wide mutex, makes one call on a fresh manager from
// the factory and lets it go. The first use in the process installs the
// current generation's configuration.
#pragma once

#include <mutex>
#include <string>

// The bridge mutex, creating it (and configuring the current generation) on
// the first call. An exception there passes to the caller; the next call retries.
std::mutex* getSecureStoreMutex();

// 0 success, 1 failure.
int savePrincipalInSecureStore(std::mutex* lock, const std::string& deviceToken, const std::string& deviceId);
int saveProfileInfoInSecureStore(std::mutex* lock, const std::string& profile, const std::string& key);
// 0 only for a non-empty profile.
int getProfileInfoFromSecureStore(std::mutex* lock, std::string& profile);
// The outputs are left alone on failure.
int getPrincipalFromSecureStore(std::mutex* lock, std::string& deviceToken, std::string& deviceId);
// 0 removed, 3 no stored principal with this device token, 1 failure.
int removePrincipalFromSecureStore(std::mutex* lock, const std::string& deviceToken);
int getValueFromSecureStore(std::mutex* lock, const std::string& target, const std::string& key, std::string& value);
int setValueInSecureStore(std::mutex* lock, const std::string& target, const std::string& key,
                          const std::string& value);
int deleteValueFromSecureStore(std::mutex* lock, const std::string& target, const std::string& key);
int deleteProfileInfoFromSecureStore(std::mutex* lock);

// The current generation's initial client values; all empty in this library.
struct BridgeInitParams {
    std::string clientId;
    std::string clientSecret;
    std::string scope;
    std::string locale;
};

// Installs the application and workflow configurations in the factory; 0.
int initializeSecureStoreLibrary(const BridgeInitParams& params);
