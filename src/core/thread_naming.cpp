#include "core/thread_naming.h"

#include "platform/process.h"
#include "platform/thread_name.h"

namespace kesta::vor::internal {
namespace {
constexpr const char* kThreadNamePrefix = "com.kesta.vor-";
constexpr const char* kIdleThreadName = "com.kesta.vor-null";
}  // namespace

std::string BuildThreadName(const std::string& name) {
    const std::string id = std::to_string(platform::currentThreadId());
    return name.empty() ? kThreadNamePrefix + id : kThreadNamePrefix + name + "-" + id;
}

void SetDebuggerThreadName(const std::string& name) {
    // A name is only a debugging aid; failing to set one changes nothing else.
    platform::setCurrentThreadName(name);
}

std::string SetCurrentThreadName(const std::string& name) {
    SetDebuggerThreadName(BuildThreadName(name));
    return kIdleThreadName;
}

}  // namespace kesta::vor::internal
