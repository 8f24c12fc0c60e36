#include "storage/vdi_file.h"

#include <json/json.h>
#include <memory>

#include "core/base64.h"
#include "core/data_protection.h"
#include "core/file_utilities.h"
#include "core/hashing.h"
#include "core/helper_status.h"
#include "core/known_folders.h"
#include "core/text_conversion.h"
#include "platform/paths.h"
#include "platform/text.h"
#include "platform/trusted_files.h"

namespace kesta::vor::internal {
namespace {

constexpr wchar_t kVDIFolder[] = L"KESTA";

// Neither this system's folder separator nor the design's may appear, and the
// dot names would name a folder, not a file.
bool isBareFileName(const std::wstring& name) {
    if (name.empty() || name == L"." || name == L"..") return false;
    if (name.find(L'\\') != std::wstring::npos) return false;
    // A name that cannot be converted to UTF-8 gives no value and is refused as well.
    auto utf8 = platform::wideToUtf8(name);
    return utf8 && platform::isFileSpec(platform::pathFromUtf8(*utf8));
}

// Base64Decode() accepts anything; the file must hold padded standard base64 only.
bool isStandardBase64(const std::string& text) {
    if (text.empty() || text.size() % 4 != 0) return false;
    std::size_t padding = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '=') {
            // Padding may fill only the last two places. In "Q===" the first '=' is at 1, and 1 +
            // 2 < 4 refuses it; in "QQ==" it is at 2 and passes.
            if (i + 2 < text.size()) return false;
            ++padding;
            continue;
        }
        // Nothing but '=' may follow padding, so "QQ=A" fails at the 'A'.
        if (padding) return false;
        const bool alphabet = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                              c == '+' || c == '/';
        if (!alphabet) return false;
    }
    return true;
}

}  // namespace

std::wstring GetVDIStoragePath(const std::wstring& resource) {
    std::wstring path;
    if (GetRoamingAppDataFolder(path) != kHelperSuccess || path.empty() || !isBareFileName(resource)) return {};
    // AppendPath() extends `path` in place, so a failure returns a fresh empty string and not the
    // half-built path.
    if (!AppendPath(path, kVDIFolder) || !AppendPath(path, resource)) return {};
    return path;
}

bool EnsureVDIStorageFolder(const std::wstring& path) {
    auto utf8 = platform::wideToUtf8(path);
    if (!utf8) return false;
    const auto folder = platform::pathFromUtf8(*utf8).parent_path();
    return !folder.empty() && !platform::unsharedFolder(folder).empty();
}

bool IsVDIStorageFolderUnshared(const std::wstring& path) {
    auto utf8 = platform::wideToUtf8(path);
    if (!utf8) return false;
    const auto folder = platform::pathFromUtf8(*utf8).parent_path();
    return !folder.empty() && !platform::untrustedFolderBecause(folder);
}

// Processes agree on the lock only if they pass the same spelling of the path, since the text
// itself is hashed. An empty result means there is no name to lock.
std::wstring VDIMutexName(const std::wstring& path) {
    std::wstring hash;
    if (!ComputeHash(HashAlgorithm::SHA256, path, hash)) return {};
    return L"Local\\kesta-vdi-" + hash;
}

bool ReplaceVDIFile(const std::wstring& path, const std::string& content) {
    // The empty path is what GetVDIStoragePath() returns on failure.
    return !path.empty() && WriteWholeFile(path, content);
}

bool EncodeVDIContent(const std::wstring& data, const std::string& key, std::string& content) {
    std::string payload;
    if (key.empty() || !WideToUtf8(data, payload)) return false;
    Json::Value object(Json::objectValue);
    // Written empty; DecodeVDIContent() reads only the payload.
    object["attributes"] = "";
    object["payload"] = payload;
    const std::string plain = Json::writeString(Json::StreamWriterBuilder(), object);
    std::string encrypted;
    if (plain.empty() || AesEncrypt(plain, key, encrypted) != kHelperSuccess) return false;
    content = Base64Encode(encrypted);
    return true;
}

// notDecryptable covers bad Base64, an empty key and failed decryption; notParsable means that
// decryption succeeded but the plain text is not the expected object. `data` changes only on ok.
VDIDecodeResult DecodeVDIContent(const std::string& content, const std::string& key, std::wstring& data) {
    if (!isStandardBase64(content)) return VDIDecodeResult::notDecryptable;
    const std::string encrypted = Base64Decode(content);
    std::string plain;
    if (encrypted.empty() || key.empty() || AesDecrypt(encrypted, key, plain) != kHelperSuccess)
        return VDIDecodeResult::notDecryptable;
    Json::Value object;
    std::string errors;
    const std::unique_ptr<Json::CharReader> reader(Json::CharReaderBuilder().newCharReader());
    // isObject() has to be tested before the lookup, because JsonCpp rejects a member lookup by
    // name on arrays, strings or numbers. A missing payload reads as null, which is not a string,
    // and is refused too.
    if (!reader->parse(plain.data(), plain.data() + plain.size(), &object, &errors) || !object.isObject() ||
        !object["payload"].isString())
        return VDIDecodeResult::notParsable;
    std::wstring wide;
    if (!Utf8ToWide(object["payload"].asString(), wide)) return VDIDecodeResult::notParsable;
    data = std::move(wide);
    return VDIDecodeResult::ok;
}

}  // namespace kesta::vor::internal
