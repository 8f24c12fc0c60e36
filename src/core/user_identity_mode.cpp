/*
 * Reads one machine-wide switch from the store and treats everything but an exact "1" as off.
 */
#include "core/user_identity_mode.h"

#include <string>

#include "core/helper_status.h"
#include "core/machine_store.h"

namespace kesta::vor::internal {

int ReadUserSpecificIdentityFlag(bool& flag) {
    // Cleared first, so every failure return below leaves the flag false.
    flag = false;
    auto store = OpenMachineStore(platform::KeyValueAccess::read);
    if (!store) return kHelperFailure;
    std::string text;
    if (store->readText(kUserSpecificIdentityKey, kUserSpecificIdentityValue, text) != platform::kErrorSuccess ||
        text != "1")
        return kHelperFailure;
    flag = true;
    return kHelperSuccess;
}

}  // namespace kesta::vor::internal
