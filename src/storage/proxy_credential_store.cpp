#include "storage/proxy_credential_store.h"

// Nothing is stored until the secure store exists.
bool getProxyCredentialsFromLocalStore(std::string& /*user*/, std::string& /*password*/) { return false; }
