/*
 * Makes a 36-character identifier, from a UUID when possible and otherwise from a shuffled
 * alphabet.
 */
#include "core/unique_id.h"

#include <algorithm>
#include <random>

#include "core/helper_status.h"
#include "core/uuid_text.h"

namespace kesta::vor::internal {

std::string ShuffledAlphabetId() {
    std::string alphabet = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
    std::random_device device;
    std::mt19937 engine(device());
    // Shuffling the whole alphabet and then cutting it to 36 keeps the characters distinct, which
    // separate random draws would not.
    std::shuffle(alphabet.begin(), alphabet.end(), engine);
    alphabet.resize(36);
    return alphabet;
}

std::string GenerateUniqueId() {
    std::string uuid;
    if (GenerateUuidString(uuid) == kHelperSuccess && !uuid.empty()) return uuid;
    return ShuffledAlphabetId();
}

}  // namespace kesta::vor::internal
