/*
 * Keeps open sessions reachable by a text key behind a single mutex. Lookups hand out shared_ptr
 * copies, so a session found by one thread stays alive even if another removes its entry. Handles
 * are turned into keys by the function at the end.
 */
#include "api/shared_object_registry.h"

#include <cwchar>

#include "api/tev_lib_data.h"
#include "platform/no_destructor.h"

namespace {
// Built at load and never destroyed: a detached worker may still look its
// session up while the process exits.
platform::NoDestructor<SharedObjectRegistry> registry;
}  // namespace

SharedObjectRegistry& SharedObjectRegistry::getInstance() { return registry.get(); }

void SharedObjectRegistry::addOrReplace(const std::wstring& key, std::shared_ptr<TEVLibData> session) {
    std::lock_guard<std::mutex> guard(lock_);
    map_[key] = std::move(session);
}

std::shared_ptr<TEVLibData> SharedObjectRegistry::find(const std::wstring& key) const {
    std::lock_guard<std::mutex> guard(lock_);
    auto it = map_.find(key);
    return it == map_.end() ? nullptr : it->second;
}

void SharedObjectRegistry::remove(const std::wstring& key) {
    // Locals are destroyed in reverse order, so being declared before the guard is what makes this
    // outlive the lock.
    std::shared_ptr<TEVLibData> dropped;  // destroyed outside the lock
    std::lock_guard<std::mutex> guard(lock_);
    if (auto it = map_.find(key); it != map_.end()) {
        dropped = std::move(it->second);
        map_.erase(it);
    }
}

std::shared_ptr<TEVLibData> SharedObjectRegistry::take(const std::wstring& key) {
    std::lock_guard<std::mutex> guard(lock_);
    auto it = map_.find(key);
    if (it == map_.end()) return nullptr;
    auto session = std::move(it->second);
    map_.erase(it);
    return session;
}

bool refToSharedObjectKey(TEVRef ref, std::wstring& key) {
    wchar_t buf[128];
    // The handle 4294967297 gives "0x100000001". The longest key has 18 characters, so the buffer
    // always suffices.
    std::swprintf(buf, 128, L"0x%llx", static_cast<unsigned long long>(ref));
    key = buf;
    return true;
}
