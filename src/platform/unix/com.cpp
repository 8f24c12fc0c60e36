/*
 * Keeps a count of COM initializations and their mode for each thread, so calls nest and a
 * conflicting mode is refused while any is outstanding.
 */
#include "platform/com.h"

#include <atomic>

namespace platform {
namespace {

struct ThreadCom {
    int count = 0;
    ComMode mode = ComMode::apartmentThreaded;
};

thread_local ThreadCom threadCom;
std::atomic<HResult> forcedResult{kS_OK};

}  // namespace

HResult comInitialize(ComMode mode) {
    if (HResult forced = forcedResult.load(); forced != kS_OK) return forced;
    if (threadCom.count > 0 && threadCom.mode != mode) return kRPC_E_CHANGED_MODE;
    threadCom.mode = mode;
    // A nested call counts too, so kS_FALSE also needs its own comUninitialize().
    return threadCom.count++ == 0 ? kS_OK : kS_FALSE;
}

void comUninitialize() {
    if (threadCom.count > 0) --threadCom.count;
}

void setComInitializeFaultForTesting(HResult forced) { forcedResult.store(forced); }

}  // namespace platform
