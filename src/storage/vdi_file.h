// The encrypted per-user file of user-specific identity mode: where it lives,
// the lock that guards it across processes, and its content.
#pragma once

#include <string>

namespace kesta::vor::internal {

// "<roaming application data>/KESTA/<resource>"; empty when the roaming folder
// cannot be had, when the resource is not a bare file name, or when the path
// would reach 260 characters.
std::wstring GetVDIStoragePath(const std::wstring& resource);

// The folder GetVDIStoragePath() puts files in, created owner-only when
// missing. False when it cannot be made, or when someone else could write or
// swap it or a folder above it.
bool EnsureVDIStorageFolder(const std::wstring& path);
// Whether the folder of the file at `path` is one nobody else could write or
// swap, so a file read from it is the user's; nothing is made.
bool IsVDIStorageFolderUnshared(const std::wstring& path);

// The named mutex that guards the file at `path`: "Local\" and the hex SHA-256
// of the path, since a name may hold no further backslashes.
std::wstring VDIMutexName(const std::wstring& path);

// Replaces the file's content with `content` as one step (see
// WriteWholeFile()); run it under the file's lock.
bool ReplaceVDIFile(const std::wstring& path, const std::string& content);

// Base64 of AES-CBC (under `key`) of the JSON object {"attributes":"",
// "payload":<UTF-8 of data>}. False when encryption fails or the key is empty.
bool EncodeVDIContent(const std::wstring& data, const std::string& key, std::string& content);

enum class VDIDecodeResult { ok, notDecryptable, notParsable };
// The payload of what EncodeVDIContent() wrote. Text that is not base64, does
// not decrypt under `key` or is not that JSON object is refused.
VDIDecodeResult DecodeVDIContent(const std::string& content, const std::string& key, std::wstring& data);

}  // namespace kesta::vor::internal
