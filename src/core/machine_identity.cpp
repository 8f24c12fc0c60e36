/*
 * Turns facts from the platform layer into SHA-256 texts that stand for the user and the machine.
 * The user path looks up one name and hashes it; the device path joins the processor text and the
 * disk serial, hashes the result, and turns to a configured setting when any of those steps fails.
 * Nothing is cached here, so each call reads the facts again.
 */
#include "core/machine_identity.h"

#include <optional>

#include "core/hashing.h"
#include "core/helper_status.h"
#include "core/library_settings.h"
#include "platform/machine_facts.h"
#include "platform/text.h"

namespace kesta::vor::internal {
namespace {

// Hash of a UTF-8 text, as the device identifiers take it.
std::optional<std::wstring> sha256Hex(const std::string& utf8) {
    // The strict conversion refuses ill-formed UTF-8, so a damaged name ends like a failed hash,
    // in nullopt, and is not hashed in altered form.
    auto wide = platform::utf8ToWide(utf8);
    std::wstring hex;
    if (!wide || !ComputeHash(HashAlgorithm::SHA256, *wide, hex)) return std::nullopt;
    return hex;
}

bool isDeviceHashText(const std::string& s) {
    if (s.size() != 64) return false;
    for (char c : s)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    return true;
}

// Inner blanks stay: "  AB 12 " gives "AB 12". The result points into the caller's text, which
// must outlive it.
std::string_view withoutBlanks(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

}  // namespace

int GetUserIdentifierHash(std::wstring& hash) {
    std::optional<std::string> name = platform::uniqueUserName();
    // The login name stands in only for a missing unique name; when hashing the unique name fails,
    // the call fails.
    if (!name) name = platform::loginUserName();
    if (!name) return kHelperFailure;
    auto h = sha256Hex(*name);
    if (!h) return kHelperFailure;
    hash = std::move(*h);
    return kHelperSuccess;
}

bool GetSystemInfoString(std::wstring& text) {
    auto facts = platform::processorFacts();
    if (!facts) return false;
    text = std::to_wstring(facts->architecture) + L"." + std::to_wstring(facts->level) + L"." +
           std::to_wstring(facts->revision);
    return !text.empty();
}

bool GetPhysicalDriveSerial(std::wstring& serial) {
    auto raw = platform::firstDiskSerial();
    if (!raw) return false;
    auto wide = platform::utf8ToWide(withoutBlanks(*raw));
    if (!wide) return false;
    serial = std::move(*wide);
    return true;
}

int GetDeviceHash(std::wstring& hash) {
    std::wstring info;
    std::wstring serial;
    if (GetSystemInfoString(info) && GetPhysicalDriveSerial(serial)) {
        std::wstring h;
        // With info "9.6.2" and serial "AB12" the hashed text is "9.6.2.AB12". An empty serial
        // still counts as read and gives "9.6.2.".
        if (ComputeHash(HashAlgorithm::SHA256, info + L"." + serial, h)) {
            hash = std::move(h);
            return kHelperSuccess;
        }
    }
    // The fallback is configuration, so a broken one must not pass as a hash.
    hash.clear();
    auto fallback = GetLibrarySetting(kSettingFallbackDeviceHash);
    if (!fallback || !isDeviceHashText(*fallback)) return kHelperFailure;
    // Copying char by char is enough to widen here, because the check above let through only ASCII
    // digits and letters.
    hash.assign(fallback->begin(), fallback->end());
    return kHelperSuccess;
}

}  // namespace kesta::vor::internal
