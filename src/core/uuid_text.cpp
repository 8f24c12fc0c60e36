#include "core/uuid_text.h"

#include "core/helper_status.h"
#include "platform/guid.h"

namespace kesta::vor::internal {

int GenerateUuidString(std::string& text) {
    auto guid = platform::newGuid();
    if (!guid) return kHelperFailure;
    static constexpr char kHex[] = "0123456789abcdef";
    std::string s;
    s.reserve(36);
    for (std::size_t i = 0; i < guid->size(); ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10) s.push_back('-');
        s.push_back(kHex[(*guid)[i] >> 4]);
        s.push_back(kHex[(*guid)[i] & 15]);
    }
    text = std::move(s);
    return kHelperSuccess;
}

}  // namespace kesta::vor::internal
