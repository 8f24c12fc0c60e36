#include "core/session_identifier.h"

#include "core/time_utilities.h"
#include "core/unique_id.h"

namespace kesta::vor::internal {

SessionIdentifier& SessionIdentifier::GetInstance() {
    // A creation that throws leaves the static unmade; the next call tries again.
    static SessionIdentifier instance(GenerateUniqueId() + "." + std::to_string(NowInMilliseconds(0)));
    return instance;
}

std::string SessionIdentifier::Text() const {
    std::lock_guard<std::mutex> guard(lock_);
    return text_;
}

}  // namespace kesta::vor::internal
