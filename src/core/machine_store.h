// The machine-wide key/value store as the library's modules open it.
#pragma once

#include <memory>

#include "platform/key_value_store.h"

namespace kesta::vor::internal {

// The store, or nullptr as KeyValueStore::openMachine answers; a store that
// someone else could have written counts as missing, with a log line why.
std::unique_ptr<platform::KeyValueStore> OpenMachineStore(platform::KeyValueAccess access);

}  // namespace kesta::vor::internal
