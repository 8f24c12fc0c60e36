/*
 * Answers with a text for a kind of identifier, assembled by nested objects and remembered per
 * kind. GetDeviceIdentifier looks in a mutex-guarded map and, on a miss, calls
 * ComputeDeviceIdentifier, which builds a chain through chainFor, runs it and stores a success. In
 * the chain the innermost object supplies an empty text, and each wrapper appends its own hash to
 * what the inner one returned. Threads share the map, so its lock must be held around every
 * access.
 */
#include "storage/device_identifier.h"

#include <map>
#include <mutex>

#include "core/machine_identity.h"
#include "platform/no_destructor.h"

namespace kesta::vor::internal {
namespace {

// Each kind's identifier after its first successful computation; kept until
// the process ends.
struct DeviceIdentifierCache {
    std::mutex lock;
    // Keyed by the number the caller passed, so an unlisted kind such as 7 computes the Device
    // text but keeps it under its own entry.
    std::map<DeviceIdentifierKind, std::wstring> identifiers;
};

// Never destroyed: a worker may compute an identifier while the process exits.
DeviceIdentifierCache& cache() {
    static platform::NoDestructor<DeviceIdentifierCache> instance;
    return instance.get();
}

std::unique_ptr<DeviceIdentifier> chainFor(DeviceIdentifierKind kind) {
    switch (kind) {
        case kDeviceIdentifierUser:
            // The nesting fixes the order of the text: with device hash "d" and user hash "u",
            // Impl gives "", Device makes it "d" and User makes it "d-u". Swapping the wrappers
            // would change the identifier.
            return CreateDeviceIdentifierForUser(CreateDeviceIdentifierForDevice(CreateDeviceIdentifierImpl()));
        case kDeviceIdentifierVDI:
            return CreateDeviceIdentifierForVDI(CreateDeviceIdentifierImpl());
        default:
            return CreateDeviceIdentifierForDevice(CreateDeviceIdentifierImpl());
    }
}

int compare(const std::wstring& identifier, const std::wstring& candidate, bool& equal) {
    equal = identifier == candidate;
    return equal ? 0 : 1;
}

}  // namespace

int BaseDeviceIdentifierDecorator::GetIdentifier(std::wstring& identifier) {
    std::wstring own;
    // A failed own part returns before the inner object is asked, with identifier and identifier_
    // untouched.
    if (OwnPart(own) != 0) return 1;
    std::wstring working;
    int result = inner_->GetIdentifier(working);
    if (result == 0) {
        if (!working.empty()) working += L'-';
        working += own;
    }
    identifier_ = working;
    identifier = working;
    return result;
}

int BaseDeviceIdentifierDecorator::Matches(const std::wstring& candidate, bool& equal) {
    equal = false;
    // Computed on first use, then reused by later calls on the same object.
    if (identifier_.empty()) {
        std::wstring computed;
        if (int rc = GetIdentifier(computed); rc != 0) return rc;
    }
    return compare(identifier_, candidate, equal);
}

int DeviceIdentifierImpl::GetIdentifier(std::wstring& identifier) {
    identifier = identifier_;
    return 0;
}

int DeviceIdentifierImpl::Matches(const std::wstring& candidate, bool& equal) {
    equal = false;
    if (identifier_.empty()) return 1;
    return compare(identifier_, candidate, equal);
}

int DeviceIdentifierForDevice::OwnPart(std::wstring& part) { return GetDeviceHash(part) == 0 ? 0 : 1; }
int DeviceIdentifierForUser::OwnPart(std::wstring& part) { return GetUserIdentifierHash(part) == 0 ? 0 : 1; }
int DeviceIdentifierForVDI::OwnPart(std::wstring& part) { return GetUserIdentifierHash(part) == 0 ? 0 : 1; }

std::unique_ptr<DeviceIdentifier> CreateDeviceIdentifierImpl() { return std::make_unique<DeviceIdentifierImpl>(); }

std::unique_ptr<DeviceIdentifier> CreateDeviceIdentifierForDevice(std::unique_ptr<DeviceIdentifier> inner) {
    return std::make_unique<DeviceIdentifierForDevice>(std::move(inner));
}

std::unique_ptr<DeviceIdentifier> CreateDeviceIdentifierForUser(std::unique_ptr<DeviceIdentifier> inner) {
    return std::make_unique<DeviceIdentifierForUser>(std::move(inner));
}

std::unique_ptr<DeviceIdentifier> CreateDeviceIdentifierForVDI(std::unique_ptr<DeviceIdentifier> inner) {
    return std::make_unique<DeviceIdentifierForVDI>(std::move(inner));
}

void ResetDeviceIdentifierCacheForTesting() {
    std::lock_guard<std::mutex> guard(cache().lock);
    cache().identifiers.clear();
}

int ComputeDeviceIdentifier(DeviceIdentifierKind kind, std::wstring& identifier) {
    std::wstring computed;
    if (int rc = chainFor(kind)->GetIdentifier(computed); rc != 0) return rc;
    {
        std::lock_guard<std::mutex> guard(cache().lock);
        // Replaces any earlier entry: this function recomputes without looking in the map, and a
        // failure has returned above before touching it.
        cache().identifiers[kind] = computed;
    }
    identifier = std::move(computed);
    return 0;
}

int GetDeviceIdentifier(DeviceIdentifierKind kind, std::wstring& identifier) {
    {
        std::lock_guard<std::mutex> guard(cache().lock);
        auto it = cache().identifiers.find(kind);
        // An empty remembered text counts as a miss and is computed again.
        if (it != cache().identifiers.end() && !it->second.empty()) {
            identifier = it->second;
            return 0;
        }
    }
    // Computed outside the lock: two threads missing at once both compute the same text.
    return ComputeDeviceIdentifier(kind, identifier);
}

}  // namespace kesta::vor::internal
