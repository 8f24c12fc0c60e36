#include "platform/guid.h"

#include <openssl/rand.h>

#include "platform/crypto/openssl_runtime.h"

namespace platform {

std::optional<Guid> newGuid() {
    Guid g{};
    if (RAND_bytes(g.data(), static_cast<int>(g.size())) != 1) return std::nullopt;
    g[6] = static_cast<std::uint8_t>((g[6] & 0x0F) | 0x40);  // version 4
    g[8] = static_cast<std::uint8_t>((g[8] & 0x3F) | 0x80);  // RFC 4122 variant
    return g;
}

std::wstring guidToRegistryString(const Guid& g) {
    static const wchar_t* kHex = L"0123456789ABCDEF";
    std::wstring s = L"{";
    for (std::size_t i = 0; i < g.size(); ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10) s.push_back(L'-');
        s.push_back(kHex[g[i] >> 4]);
        s.push_back(kHex[g[i] & 15]);
    }
    s.push_back(L'}');
    return s;
}

}  // namespace platform
