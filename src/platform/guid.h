// Globally unique identifiers: random (version 4) UUIDs.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

using Guid = std::array<std::uint8_t, 16>;

// A fresh random GUID; nullopt when the system's random source fails.
std::optional<Guid> newGuid();

// "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}", upper-case hexadecimal.
std::wstring guidToRegistryString(const Guid& guid);
// The length of the text below.
inline constexpr std::size_t kUuidTextLength = 36;
// "xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx", lower-case hexadecimal.
std::string guidToUuidText(const Guid& guid);
// Whether `text` has that form, in either case.
bool isUuidText(std::string_view text);

}  // namespace platform
