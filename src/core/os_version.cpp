/*
 * Reads the system version from the platform layer, as numbers on every call or as a text that is
 * built once and then shared. The text is made from the numbers, so both come from the same
 * source.
 */
#include "core/os_version.h"

#include <mutex>

#include "core/helper_status.h"
#include "platform/machine_facts.h"
#include "platform/no_destructor.h"

namespace kesta::vor::internal {
namespace {

struct OsVersionText {
    std::string text = "Windows";
    bool computed = false;
};

const OsVersionText& osVersionText() {
    static platform::NoDestructor<OsVersionText> value;  // read by workers during exit too
    static std::once_flag once;
    std::call_once(once, [] {
        OsVersionInfo info;
        // Returning normally still completes the call_once, so a failed read is not tried again:
        // the default text and computed = false stay for the life of the process.
        if (GetOsVersionInfo(info) != kHelperSuccess) return;
        value->text = std::to_string(info.majorVersion) + "." + std::to_string(info.minorVersion) + "." +
                     std::to_string(info.buildNumber) + "." + std::to_string(info.productType);
        value->computed = true;
    });
    return value.get();
}

}  // namespace

int GetOsVersionInfo(OsVersionInfo& info) {
    auto v = platform::osVersion();
    if (!v) return kHelperFailure;
    // The initializer follows the struct's field order, with productType before buildNumber; the
    // text above puts the build first.
    info = OsVersionInfo{v->major, v->minor, v->productType, v->build};
    return kHelperSuccess;
}

int GetOsVersionString(std::string& text) {
    const OsVersionText& v = osVersionText();
    text = v.text;
    return v.computed ? kHelperSuccess : kHelperFailure;
}

}  // namespace kesta::vor::internal
