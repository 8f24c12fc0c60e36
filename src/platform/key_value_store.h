// The machine-wide key/value store: keys named by backslash-separated path
// texts ("SOFTWARE\\Kesta\\Identity"), each holding named text or 32-bit
// values. Key paths and value names match without regard to ASCII case.
//
// Answers are the error numbers of the design: kErrorFileNotFound for a key or
// value that is not there, kErrorAccessDenied when the store cannot be opened
// the way asked for.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/errors.h"

namespace platform {

enum class KeyValueAccess { read, readWrite };

struct StoredValue {
    enum class Kind { text, dword };
    Kind kind = Kind::text;
    std::string text;          // UTF-8, for Kind::text
    std::uint32_t dword = 0;   // for Kind::dword
};

class KeyValueStore {
public:
    // The store that stands for the machine's registry: "registry.db" in the
    // machine root. nullptr and lastError() on failure: kErrorFileNotFound when
    // reading a store nothing was ever written to, kErrorAccessDenied otherwise.
    // A store someone other than an administrator or the user could have
    // written is not used, nor one whose "-wal", "-shm" or "-journal" is not a
    // regular file of theirs with a single name: it counts as missing for
    // reading and is refused for writing, and `whyNotTrusted` (when given) says
    // what failed. A store missing when it is checked is missing for reading,
    // whatever appears there before the open.
    static std::unique_ptr<KeyValueStore> openMachine(KeyValueAccess access, std::string* whyNotTrusted = nullptr);
    // Any store, its files held to the same rule of owners and names.
    static std::unique_ptr<KeyValueStore> open(const std::filesystem::path& database, KeyValueAccess access);
    virtual ~KeyValueStore() = default;

    virtual ErrorCode readValue(std::string_view key, std::string_view name, StoredValue& out) = 0;
    // kErrorUnsupportedType when the value holds a number.
    virtual ErrorCode readText(std::string_view key, std::string_view name, std::string& out) = 0;
    // Every value of the key, in name order.
    virtual ErrorCode readAllValues(std::string_view key,
                                    std::vector<std::pair<std::string, StoredValue>>& out) = 0;
    virtual bool keyExists(std::string_view key) = 0;

    // Writing creates the key and every key above it.
    virtual ErrorCode writeText(std::string_view key, std::string_view name, std::string_view text) = 0;
    virtual ErrorCode writeDword(std::string_view key, std::string_view name, std::uint32_t value) = 0;
    virtual ErrorCode deleteValue(std::string_view key, std::string_view name) = 0;
    // Removes the key with its values and every key below it.
    virtual ErrorCode deleteKey(std::string_view key) = 0;
};

// Where the machine-wide store is kept.
std::filesystem::path machineKeyValueStorePath();

}  // namespace platform
