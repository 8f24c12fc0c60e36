// User-bound protection on OpenSSL's libcrypto.
#include "platform/user_protection.h"

#include <algorithm>
#include <array>
#include <climits>
#include <map>
#include <memory>
#include <mutex>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>
#include <openssl/rand.h>

#include "platform/crypto/openssl_evp_cipher.h"
#include "platform/crypto/openssl_runtime.h"
#include "platform/errors.h"
#include "platform/file.h"
#include "platform/no_destructor.h"
#include "platform/paths.h"

namespace platform {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t kKeySize = 32;
constexpr std::size_t kNonceSize = 12;
constexpr std::size_t kTagSize = 16;
// First byte of every blob: the format, bound into the tag so it cannot be swapped.
constexpr unsigned char kFormat = 1;
constexpr std::string_view kHkdfInfo = "tevlib user protection";

// Key material wiped when it goes out of scope.
struct SecretKey {
    std::array<unsigned char, kKeySize> bytes{};
    ~SecretKey() { OPENSSL_cleanse(bytes.data(), bytes.size()); }
};

struct PkeyCtxFree {
    void operator()(EVP_PKEY_CTX* c) const { EVP_PKEY_CTX_free(c); }
};

std::optional<SecretKey> readKeyFile(const fs::path& path) {
    File f = File::open(path, FileAccess::read, FileDisposition::openExisting);
    if (!f.valid()) return std::nullopt;
    // A key others can read protects nothing; refuse it rather than use it.
    std::error_code ec;
    fs::perms perms = fs::status(path, ec).permissions();
    if (ec || (perms & (fs::perms::group_all | fs::perms::others_all)) != fs::perms::none) {
        setLastError(kErrorAccessDenied);
        return std::nullopt;
    }
    SecretKey key;
    auto size = f.size();
    auto got = f.read(key.bytes.data(), key.bytes.size());
    if (!size || *size != kKeySize || !got || *got != kKeySize) {
        setLastError(kErrorReadFault);
        return std::nullopt;
    }
    return key;
}

// Writes a fresh key beside its final name and moves it into place, so a
// reader never sees a partial key and two first users agree on one key.
std::optional<SecretKey> createKeyFile(const fs::path& path) {
    SecretKey key;
    std::array<unsigned char, 8> tag{};
    if (RAND_bytes(key.bytes.data(), static_cast<int>(key.bytes.size())) != 1 ||
        RAND_bytes(tag.data(), static_cast<int>(tag.size())) != 1) {
        setLastError(kErrorGenFailure);
        return std::nullopt;
    }
    std::string suffix;
    for (unsigned char b : tag) suffix += "0123456789abcdef"[b >> 4], suffix += "0123456789abcdef"[b & 15];
    fs::path temp = path;
    temp += "." + suffix + ".tmp";
    bool written = false;
    {
        File f = File::open(temp, FileAccess::write, FileDisposition::createNew, 0600);
        written = f.valid() && f.writeAll(key.bytes.data(), key.bytes.size()) && f.sync();
        if (!f.valid()) return std::nullopt;
    }
    if (written && moveFileNoReplace(temp, path)) return key;
    ErrorCode err = written ? lastError() : kErrorWriteFault;
    deleteFile(temp);
    if (err == kErrorAlreadyExists) return readKeyFile(path);  // another process made it first
    setLastError(err);
    return std::nullopt;
}

bool privateToOwner(unsigned permissions) {
    return (permissions & static_cast<unsigned>(fs::perms::group_all | fs::perms::others_all)) == 0;
}

std::optional<SecretKey> sealingKey(const SecretKey& user, std::string_view entropy) {
    std::unique_ptr<EVP_PKEY_CTX, PkeyCtxFree> ctx(EVP_PKEY_CTX_new_id(EVP_PKEY_HKDF, nullptr));
    if (!ctx || entropy.size() > static_cast<std::size_t>(INT_MAX)) return std::nullopt;
    SecretKey out;
    std::size_t outLen = out.bytes.size();
    const auto* salt = reinterpret_cast<const unsigned char*>(entropy.data());
    if (EVP_PKEY_derive_init(ctx.get()) != 1 || EVP_PKEY_CTX_set_hkdf_md(ctx.get(), EVP_sha256()) != 1 ||
        EVP_PKEY_CTX_set1_hkdf_salt(ctx.get(), salt, static_cast<int>(entropy.size())) != 1 ||
        EVP_PKEY_CTX_set1_hkdf_key(ctx.get(), user.bytes.data(), static_cast<int>(user.bytes.size())) != 1 ||
        EVP_PKEY_CTX_add1_hkdf_info(ctx.get(), reinterpret_cast<const unsigned char*>(kHkdfInfo.data()),
                                    static_cast<int>(kHkdfInfo.size())) != 1 ||
        EVP_PKEY_derive(ctx.get(), out.bytes.data(), &outLen) != 1 || outLen != out.bytes.size())
        return std::nullopt;
    return out;
}

// The user key of the file read last, and the sealing keys derived from it,
// kept for as long as that file stays as it was: sealing then costs neither a
// file read nor a derivation, and a key file replaced, removed or opened to
// others is noticed at the next use.
// Each record part seals under an entropy of its own, and one grant seals and
// opens a few dozen parts (a profile of many accounts a few hundred): fewer
// kept keys would be cleared and derived again on every grant.
constexpr std::size_t kSealingKeys = 512;

struct KeyCache {
    std::mutex lock;
    std::optional<FileVersion> version;  // of the file `key` was read from
    SecretKey key;
    std::map<std::string, SecretKey, std::less<>> sealing;  // by entropy

    void keep(std::string_view entropy, const SecretKey& derived) {
        if (sealing.size() >= kSealingKeys) sealing.clear();
        sealing.insert_or_assign(std::string(entropy), derived);
    }
    void reset(const FileVersion& read, const SecretKey& user) {
        version = read;
        key = user;
        sealing.clear();
    }
};

KeyCache& keyCache() {
    static NoDestructor<KeyCache> cache;
    return cache.get();
}

std::optional<SecretKey> derived(const SecretKey& user, std::string_view entropy) {
    auto key = sealingKey(user, entropy);
    if (!key) setLastError(kErrorGenFailure);
    return key;
}

// The user key of the file `path` names: the kept one while that file stays
// as it was, else read (or made) and kept.
std::optional<SecretKey> userKey(const fs::path& path) {
    const std::optional<FileVersion> before = fileVersion(path, false);
    KeyCache& cache = keyCache();
    if (before && privateToOwner(before->permissions)) {
        std::lock_guard<std::mutex> guard(cache.lock);
        // The same device and inode: the same file, whatever path named it.
        if (cache.version == before) return cache.key;
    }
    // A key in a folder someone else could write or swap may be theirs.
    if (unsharedFolder(path.parent_path()).empty()) return std::nullopt;
    auto user = readKeyFile(path);
    if (!user && lastError() == kErrorFileNotFound) user = createKeyFile(path);
    if (!user) return std::nullopt;
    // Kept only when nothing replaced the file while it was read.
    const std::optional<FileVersion> after = fileVersion(path, false);
    if (after && (!before || *before == *after)) {
        std::lock_guard<std::mutex> guard(cache.lock);
        cache.reset(*after, *user);
    }
    return user;
}

// The sealing key for `entropy` under `user`: kept with the process's key when
// `user` is that key, derived each time when the process has moved on to another.
std::optional<SecretKey> sealingKeyUnder(const SecretKey& user, std::string_view entropy) {
    KeyCache& cache = keyCache();
    {
        std::lock_guard<std::mutex> guard(cache.lock);
        if (cache.version && CRYPTO_memcmp(cache.key.bytes.data(), user.bytes.data(), kKeySize) == 0) {
            if (auto kept = cache.sealing.find(entropy); kept != cache.sealing.end()) return kept->second;
            auto key = derived(cache.key, entropy);
            if (key) cache.keep(entropy, *key);
            return key;
        }
    }
    return derived(user, entropy);
}

}  // namespace

struct UserKeyScope::Held {
    std::size_t path = 0;  // hash of the key file's path `key` was found for
    std::optional<SecretKey> key;  // none until the scope's first seal or opening
};

namespace {

// The outermost UserKeyScope open on the calling thread. Nothing to destroy: a
// thread's end has nothing to run here.
thread_local UserKeyScope::Held* threadScope = nullptr;

std::optional<SecretKey> keyFor(std::string_view entropy) {
    const fs::path path = userProtectionKeyFile();
    UserKeyScope::Held* scope = threadScope;
    const std::size_t pathHash = fs::hash_value(path);
    if (scope && scope->key && scope->path == pathHash) return sealingKeyUnder(*scope->key, entropy);
    auto user = userKey(path);
    if (!user) return std::nullopt;
    if (scope) {
        // What every later seal and opening of the scope uses, whatever the kept key becomes.
        scope->key = *user;
        scope->path = pathHash;
    }
    return sealingKeyUnder(*user, entropy);
}

// Fetched once and kept: the implicit fetch behind EVP_aes_256_gcm() on every
// use costs more than sealing a credential.
const EVP_CIPHER* aesGcm() {
    static EVP_CIPHER* const fetched = EVP_CIPHER_fetch(nullptr, "AES-256-GCM", nullptr);
    return fetched ? fetched : EVP_aes_256_gcm();
}

}  // namespace

UserKeyScope::UserKeyScope() {
    if (threadScope) return;  // nested: the outermost holds the key
    held_ = std::make_unique<Held>();
    threadScope = held_.get();
}

UserKeyScope::~UserKeyScope() {
    if (held_) threadScope = nullptr;
}

fs::path userProtectionKeyFile() {
    static NoDestructor<RoamingAppDataFile> file(fs::path("tevlib") / "user.key");
    return file.get().path();
}

std::optional<std::string> protectForUser(std::string_view data, std::string_view entropy) {
    if (data.size() > static_cast<std::size_t>(INT_MAX)) return std::nullopt;
    auto key = keyFor(entropy);
    if (!key) return std::nullopt;
    std::string blob(1 + kNonceSize + data.size() + kTagSize, '\0');
    auto* b = reinterpret_cast<unsigned char*>(blob.data());
    b[0] = kFormat;
    unsigned char* nonce = b + 1;
    unsigned char* body = nonce + kNonceSize;
    if (RAND_bytes(nonce, static_cast<int>(kNonceSize)) != 1) return std::nullopt;
    openssl::CipherCtx ctx = openssl::newCipherCtx();
    int n = 0;
    int tail = 0;
    if (!ctx || EVP_EncryptInit_ex(ctx.get(), aesGcm(), nullptr, key->bytes.data(), nonce) != 1 ||
        EVP_EncryptUpdate(ctx.get(), nullptr, &n, b, 1) != 1 ||
        EVP_EncryptUpdate(ctx.get(), body, &n, reinterpret_cast<const unsigned char*>(data.data()),
                          static_cast<int>(data.size())) != 1 ||
        EVP_EncryptFinal_ex(ctx.get(), body + n, &tail) != 1 ||
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, static_cast<int>(kTagSize), body + data.size()) != 1) {
        setLastError(kErrorGenFailure);
        return std::nullopt;
    }
    return blob;
}

std::optional<std::string> unprotectForUser(std::string_view blob, std::string_view entropy) {
    if (blob.size() < 1 + kNonceSize + kTagSize || static_cast<unsigned char>(blob[0]) != kFormat ||
        blob.size() > static_cast<std::size_t>(INT_MAX)) {
        setLastError(kErrorInvalidParameter);
        return std::nullopt;
    }
    auto key = keyFor(entropy);
    if (!key) return std::nullopt;
    const auto* b = reinterpret_cast<const unsigned char*>(blob.data());
    const unsigned char* nonce = b + 1;
    const unsigned char* body = nonce + kNonceSize;
    const std::size_t bodySize = blob.size() - 1 - kNonceSize - kTagSize;
    std::array<unsigned char, kTagSize> tag{};
    std::copy(body + bodySize, body + bodySize + kTagSize, tag.begin());
    std::string out(bodySize, '\0');
    auto* o = reinterpret_cast<unsigned char*>(out.data());
    openssl::CipherCtx ctx = openssl::newCipherCtx();
    int n = 0;
    int tail = 0;
    if (!ctx || EVP_DecryptInit_ex(ctx.get(), aesGcm(), nullptr, key->bytes.data(), nonce) != 1 ||
        EVP_DecryptUpdate(ctx.get(), nullptr, &n, b, 1) != 1 ||
        EVP_DecryptUpdate(ctx.get(), o, &n, body, static_cast<int>(bodySize)) != 1 ||
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, static_cast<int>(kTagSize), tag.data()) != 1 ||
        EVP_DecryptFinal_ex(ctx.get(), o + n, &tail) != 1) {
        // Wrong key, wrong entropy or altered data: the tag does not verify.
        OPENSSL_cleanse(out.data(), out.size());
        setLastError(kErrorInvalidParameter);
        return std::nullopt;
    }
    return out;
}

}  // namespace platform
