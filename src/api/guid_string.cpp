/*
 * Turns a new platform GUID into text; failure leaves the output untouched.
 */
#include "api/guid_string.h"

#include "platform/guid.h"

bool newGuidString(std::wstring& guid) {
    auto g = platform::newGuid();
    if (!g) return false;
    guid = platform::guidToRegistryString(*g);
    return true;
}
