// Protection of data for the current user: only the same user, on a machine
// that holds that user's key, can recover it, and only with the same entropy.
//
// The data is sealed with AES-256-GCM under a key derived (HKDF-SHA256) from a
// random 32-byte user key and the caller's entropy. The user key lives in a
// file only its owner can read; it is made on first use.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

// Seals `data`; nullopt and lastError() when the user key cannot be had.
std::optional<std::string> protectForUser(std::string_view data, std::string_view entropy);
// Opens what protectForUser() sealed; nullopt when the blob was altered, the
// entropy differs or the blob was sealed under another user's key.
std::optional<std::string> unprotectForUser(std::string_view blob, std::string_view entropy);

// While one lives on the calling thread, the key file is looked at once, by
// the first seal or opening, and the scope holds the key it found: the blobs of
// one store transaction, which other processes see all together or not at all,
// then share one key, whatever another thread or process does to the key file
// meanwhile. Scopes nest; the outermost holds the key, and a key file replaced
// meanwhile is noticed after it.
class UserKeyScope {
public:
    UserKeyScope();
    ~UserKeyScope();
    UserKeyScope(const UserKeyScope&) = delete;
    UserKeyScope& operator=(const UserKeyScope&) = delete;

    struct Held;  // the key, wiped when the scope ends

private:
    std::unique_ptr<Held> held_;  // the outermost scope's only
};

// Where the user key is kept: "tevlib/user.key" in the roaming application data folder.
std::filesystem::path userProtectionKeyFile();

}  // namespace platform
