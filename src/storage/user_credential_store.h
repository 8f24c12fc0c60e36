// The user's credential store as the storage modules open it.
#pragma once

#include <memory>

#include "platform/credential_store.h"

namespace kesta::vor::internal {

// The store, or nullptr as CredentialStore::openUser answers; a store refused
// for its files leaves a log line why.
std::unique_ptr<platform::CredentialStore> OpenUserCredentialStore();

}  // namespace kesta::vor::internal
