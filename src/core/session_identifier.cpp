#include "core/session_identifier.h"

#include "core/time_utilities.h"
#include "core/unique_id.h"
#include "platform/no_destructor.h"

namespace kesta::vor::internal {

SessionIdentifier& SessionIdentifier::GetInstance() {
    // A creation that throws leaves the static unmade; the next call tries again.
    // Never destroyed: workers log with it while the process exits.
    static platform::NoDestructor<SessionIdentifier> instance(GenerateUniqueId() + "." +
                                                              std::to_string(NowInMilliseconds(0)));
    return instance.get();
}

std::string SessionIdentifier::Text() const {
    std::lock_guard<std::mutex> guard(lock_);
    return text_;
}

}  // namespace kesta::vor::internal
