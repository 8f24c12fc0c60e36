/*
 * Tests storage arguments against the limits in the header and answers true or false. The checks
 * on text share one range test, and refusals that are logged go through one helper under a common
 * tag. No state is kept between calls, so the checks can run in any order.
 */
#include "storage/storage_validators.h"

#include "core/vor_lib_factory.h"
#include "logging/vor_logger.h"
#include "platform/text.h"

namespace kesta::vor::internal {
namespace {

constexpr const char* kTag = "DataStorageDataValidator";

// `format` must hold exactly one %s, which takes the validator's name; the refused text itself is
// not passed on.
void refuse(const char* format, const char* validator) {
    if (AbstractLogger* log = GetLogger(kTag)) log->Error("", format, validator);
}

// Both bounds are inclusive. size() would not do where wchar_t has 32 bits: a character beyond
// U+FFFF counts as two here.
bool within(const std::wstring& text, std::size_t minimum, std::size_t maximum) {
    const std::size_t n = platform::utf16Length(text);
    return n >= minimum && n <= maximum;
}

}  // namespace

bool ValidateAttributes(const StorageAttributes* attributes) {
    if (!attributes) return true;
    // 64 pairs pass, 65 are refused before a single one is measured.
    if (attributes->size() > kMaxStorageAttributes) {
        refuse("%s failed: attributes count limit exceeded.", "ValidateAttributes");
        return false;
    }
    for (const auto& [name, value] : *attributes) {
        // The minimum of 0 lets empty names and values pass. The first oversized pair ends the
        // loop, so one call logs at most one message.
        if (!within(name, 0, kMaxStorageAttributeLength) || !within(value, 0, kMaxStorageAttributeLength)) {
            refuse("%s failed: attributes size limit exceeded.", "ValidateAttributes");
            return false;
        }
    }
    return true;
}

bool ValidateDataResourceName(const std::wstring& name) {
    if (within(name, 1, kMaxResourceNameLength)) return true;
    refuse("%s failed: resource name size not valid.", "ValidateDataResourceName");
    return false;
}

bool ValidateDataKey(const std::wstring& key) {
    if (within(key, 1, kMaxDataKeyLength)) return true;
    refuse("%s failed: key size not valid.", "ValidateDataKey");
    return false;
}

bool ValidateCredMgrDataLength(std::size_t utf16Length) {
    // Too long is the normal case of a value that needs several parts: no message.
    if (utf16Length == 0) refuse("%s failed: credential mgr data size not valid.", "ValidateCredMgrDataLength");
    // 0 is false with a message, 1220 is true, 1221 is false without one.
    return utf16Length >= 1 && utf16Length <= kMaxCredMgrDataLength;
}

bool ValidateRegistryDataLength(const std::wstring& data) {
    if (within(data, 1, kMaxRegistryDataLength)) return true;
    refuse("%s failed: registry data size not valid.", "ValidateRegistryDataLength");
    return false;
}

}  // namespace kesta::vor::internal
