// How one stored value maps onto numbered credentials: the value's UTF-16
// text cut into parts of 1220 code units, part n under "<target>(Part<n>)".
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace kesta::vor::internal {

inline constexpr std::size_t kCredentialPartLength = 1220;  // UTF-16 code units
inline constexpr std::size_t kCredentialPartBytes = 2 * kCredentialPartLength;

// The value's UTF-16LE bytes cut into parts of kCredentialPartLength code units
// from its start; the last part holds the rest. An empty value is one empty
// part; 2440 code units are two full parts.
std::vector<std::string> SplitDataIntoParts(std::string_view utf16le);

// "<target>(Part<n>)", n counted from 1.
std::wstring CredentialPartTarget(const std::wstring& target, std::size_t partNumber);

// A reader goes on to the next part only after a full one.
inline bool PartHasSuccessor(std::string_view partBytes) { return partBytes.size() >= kCredentialPartBytes; }

}  // namespace kesta::vor::internal
