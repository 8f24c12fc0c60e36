/*
 * Asks the platform for a new GUID and formats it, leaving text untouched when none can be made.
 */
#include "core/uuid_text.h"

#include "core/helper_status.h"
#include "platform/guid.h"

namespace kesta::vor::internal {

int GenerateUuidString(std::string& text) {
    auto guid = platform::newGuid();
    if (!guid) return kHelperFailure;
    text = platform::guidToUuidText(*guid);
    return kHelperSuccess;
}

}  // namespace kesta::vor::internal
