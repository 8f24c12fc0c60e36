// The process-wide map from key to session: one entry per open session (the
// session key of its handle) and one per running request (the request key).
// Its lock is held for one map access at a time and never while calling out.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

#include "tevlib.h"

class TEVLibData;

class SharedObjectRegistry {
public:
    static SharedObjectRegistry& getInstance();

    void addOrReplace(const std::wstring& key, std::shared_ptr<TEVLibData> session);
    // A copy of the entry, or empty when there is none.
    std::shared_ptr<TEVLibData> find(const std::wstring& key) const;
    void remove(const std::wstring& key);
    // Removes the entry and hands it back in one step, so of two callers racing
    // for one key exactly one gets the session.
    std::shared_ptr<TEVLibData> take(const std::wstring& key);

private:
    mutable std::mutex lock_;
    std::unordered_map<std::wstring, std::shared_ptr<TEVLibData>> map_;
};

// The session key of a handle: "0x" and its whole 64-bit value in lower-case hex.
bool refToSharedObjectKey(TEVRef ref, std::wstring& key);
