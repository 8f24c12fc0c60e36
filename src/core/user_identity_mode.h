// The machine-wide switch that keeps each user's identity apart on a shared
// machine: value "Enabled" under "SOFTWARE\Kesta\Identity\UserSpecificIdentity"
// in the machine's key/value store.
#pragma once

namespace kesta::vor::internal {

inline constexpr const char* kUserSpecificIdentityKey = "SOFTWARE\\Kesta\\Identity\\UserSpecificIdentity";
inline constexpr const char* kUserSpecificIdentityValue = "Enabled";

// flag = true and 0 only when the value reads exactly "1"; otherwise flag =
// false and 1 (missing, unreadable or any other text).
int ReadUserSpecificIdentityFlag(bool& flag);

}  // namespace kesta::vor::internal
