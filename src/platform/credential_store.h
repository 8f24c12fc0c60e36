// The current user's store of generic credentials: named records holding a
// user name, a blob and a few attributes, readable only by that user.
//
// Limits and answers are those of the design's credential store: a blob of at
// most 2560 bytes and a target of at most 32767 characters (else
// kErrorInvalidParameter), kErrorNotFound for a target that is not there.
// Targets match without regard to ASCII case. Text that the design keeps as
// UTF-16 (blobs, attribute values) is handed in and out as UTF-16LE bytes.
//
// Every process of the user may read and write at once; each operation, and
// each transaction, is atomic.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/errors.h"

namespace platform {

inline constexpr std::uint32_t kCredentialTypeGeneric = 1;

inline constexpr std::size_t kMaxCredentialBlobSize = 2560;        // bytes
inline constexpr std::size_t kMaxCredentialTargetLength = 32767;   // UTF-16 code units
inline constexpr std::size_t kMaxCredentialUserNameLength = 513;   // UTF-16 code units
inline constexpr std::size_t kMaxCredentialAttributes = 64;
inline constexpr std::size_t kMaxCredentialKeywordLength = 256;    // UTF-16 code units
inline constexpr std::size_t kMaxCredentialAttributeValueSize = 256;  // bytes

enum class CredentialPersistence : std::uint32_t { session = 1, localMachine = 2, enterprise = 3 };

struct CredentialAttribute {
    std::wstring keyword;
    std::uint32_t flags = 0;
    std::string value;  // bytes
};

struct Credential {
    std::uint32_t type = kCredentialTypeGeneric;
    std::wstring targetName;
    std::wstring userName;
    std::string blob;  // bytes
    CredentialPersistence persistence = CredentialPersistence::localMachine;
    std::vector<CredentialAttribute> attributes;
    // Set by the store on every write; ignored when writing.
    std::chrono::system_clock::time_point lastWritten{};
};

enum class CredentialTransactionMode {
    read,   // a consistent snapshot; writing through it fails
    write,  // excludes other writers until it ends
};

// Reads and changes that take effect together at commit(), or not at all: a
// transaction that ends without commit() leaves the store as it was. It must
// not outlive the store it came from.
class CredentialTransaction {
public:
    virtual ~CredentialTransaction() = default;
    virtual ErrorCode read(std::wstring_view target, std::uint32_t type, Credential& out) = 0;
    // Creates the credential or replaces the one of that target and type.
    virtual ErrorCode write(const Credential& credential) = 0;
    virtual ErrorCode remove(std::wstring_view target, std::uint32_t type) = 0;
    virtual ErrorCode commit() = 0;
};

class CredentialStore {
public:
    // The current user's store, "tevlib/credentials.db" in the roaming
    // application data folder, made on first use. nullptr and lastError() on failure.
    // The store and its side files are used only when each is a regular file
    // of the user's own with a single name: otherwise kErrorAccessDenied, and
    // `whyRefused` (when given) says what failed.
    static std::unique_ptr<CredentialStore> openUser(std::string* whyRefused = nullptr);
    static std::unique_ptr<CredentialStore> open(const std::filesystem::path& database,
                                                 std::string* whyRefused = nullptr);
    virtual ~CredentialStore() = default;

    // nullptr and lastError() when the transaction cannot start (another
    // writer held the store past the busy timeout, say).
    virtual std::unique_ptr<CredentialTransaction> begin(CredentialTransactionMode mode) = 0;

    virtual ErrorCode read(std::wstring_view target, std::uint32_t type, Credential& out) = 0;
    virtual ErrorCode write(const Credential& credential) = 0;
    virtual ErrorCode remove(std::wstring_view target, std::uint32_t type) = 0;
    // Credentials of every type whose target matches: an empty filter matches
    // all, one ending in "*" every target starting with the text before it, any
    // other exactly one target. kErrorNotFound when none matches.
    virtual ErrorCode enumerate(std::wstring_view filter, std::vector<Credential>& out) = 0;
    // Writes and generic-credential deletions in one transaction, all or
    // nothing; deleting a target that is not there is no failure.
    virtual ErrorCode writeBatch(const std::vector<Credential>& writes,
                                 const std::vector<std::wstring>& deleteTargets) = 0;
};

std::filesystem::path userCredentialStorePath();

// Fault injection for tests, process-wide: the nth write (or deletion) of a
// credential from now on, 1 being the next, fails with kErrorWriteFault as a
// failing disk would. 0 disarms.
enum class CredentialFault { write, remove };
void injectCredentialFault(CredentialFault kind, unsigned nth);

}  // namespace platform
