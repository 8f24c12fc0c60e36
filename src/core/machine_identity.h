// Hashes that identify the user and the machine, and the facts behind them.
// Hashes are SHA-256 in lower-case hexadecimal (64 characters).
#pragma once

#include <string>

namespace kesta::vor::internal {

// Hash of the user's unique account name, or of the login name when the account
// cannot be looked up. 0 on success, 1 when neither name can be had.
int GetUserIdentifierHash(std::wstring& hash);

// "<architecture>.<level>.<revision>" of the processor, in decimal; true when known.
bool GetSystemInfoString(std::wstring& text);
// The first physical disk's serial number without surrounding blanks; true when
// the disk reports one (an all-blank serial gives an empty text and true).
bool GetPhysicalDriveSerial(std::wstring& serial);

// Hash of the processor text, "." and the disk serial; when either fact cannot
// be read, the library's "fallback_device_hash" setting. 0, or 1 when the facts
// are unreadable and no valid fallback is configured (the hash is then empty).
int GetDeviceHash(std::wstring& hash);

}  // namespace kesta::vor::internal
