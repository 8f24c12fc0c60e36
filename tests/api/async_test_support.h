// Shared by the tests of the asynchronous operations: a callback that records
// what it saw, and the local store set up as a test needs it.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/base64.h"
#include "core/vor_lib_factory.h"
#include "storage/data_storage.h"
#include "storage/secure_store_bridge.h"
#include "storage/storage_manager.h"

namespace asynctest {

struct Call {
    int status;
    std::string text;
    void* context;
    std::thread::id thread;
};

// What the callbacks of one test saw. One test at a time owns `current`.
struct Calls {
    std::mutex lock;
    std::condition_variable changed;
    std::vector<Call> seen;

    static inline Calls* current = nullptr;

    static int record(int status, const char* text, void* context) {
        if (Calls* calls = current) {
            std::lock_guard<std::mutex> guard(calls->lock);
            calls->seen.push_back({status, text ? text : "", context, std::this_thread::get_id()});
            calls->changed.notify_all();
        }
        return 0;
    }
    bool waitFor(std::size_t n, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
        std::unique_lock<std::mutex> guard(lock);
        return changed.wait_for(guard, limit, [&] { return seen.size() >= n; });
    }
    std::vector<Call> all() {
        std::lock_guard<std::mutex> guard(lock);
        return seen;
    }
};

// A device token of three parts whose payload names the user.
inline std::string deviceToken(const std::string& userId) {
    return "eyJhbGciOiJub25lIn0." + kesta::vor::internal::Base64UrlEncode("{\"user_id\":\"" + userId + "\"}") + ".sig";
}

inline std::unique_ptr<kesta::vor::internal::StorageManager> storage() {
    return kesta::vor::internal::VorLibFactory::GetInstance().CreateStorageManager();
}

enum class StoreState { noPrincipal, principal, damagedPrincipal };

// A profile beside a principal that is stored, gone or damaged. The principal
// is removed directly, not through the bridge, so no sign-out runs.
inline bool prepareStore(StoreState state, const std::string& token, const std::string& id) {
    std::mutex* lock = getSecureStoreMutex();
    if (savePrincipalInSecureStore(lock, token, id) != 0) return false;
    if (saveProfileInfoInSecureStore(lock, "<UserData/>", id) != 0) return false;
    switch (state) {
        case StoreState::principal: return true;
        case StoreState::noPrincipal: return storage()->RemoveUserProfile() == kesta::vor::internal::kStorageSuccess;
        case StoreState::damagedPrincipal:
            return storage()->SaveUserProfile(L"damaged") == kesta::vor::internal::kStorageSuccess;
    }
    return false;
}

inline bool profileStored() {
    std::string profile;
    return storage()->GetUserProfileInfo(profile) == kesta::vor::internal::kStorageSuccess;
}

inline void clearStore() {
    storage()->RemoveUserProfile();
    storage()->RemoveUserProfileInfo();
}

}  // namespace asynctest
