// Shared bits of the storage tests: values with recognisable content and a
// look at the credentials a record became.
#pragma once

#include <string>
#include <vector>

#include "platform/credential_store.h"

namespace storagetest {

// `length` characters that differ from position to position and from seed to
// seed, so a value spliced from two saves never equals either.
inline std::wstring value(std::size_t length, wchar_t seed = L'a') {
    std::wstring v;
    v.reserve(length);
    for (std::size_t i = 0; i < length; ++i) v.push_back(static_cast<wchar_t>(seed + (i * 7 + i / 26) % 26));
    return v;
}

// The stored parts of a record's target, in target order.
inline std::vector<platform::Credential> partsOf(const std::wstring& target) {
    std::vector<platform::Credential> parts;
    auto store = platform::CredentialStore::openUser();
    if (store) store->enumerate(target + L"(Part*", parts);
    return parts;
}

inline void disarmFaults() {
    platform::injectCredentialFault(platform::CredentialFault::write, 0);
    platform::injectCredentialFault(platform::CredentialFault::remove, 0);
}

}  // namespace storagetest
