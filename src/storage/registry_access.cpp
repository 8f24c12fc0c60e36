/*
 * Reads, writes and deletes values in the machine store, taking wide text from callers and passing
 * UTF-8 to the store. Each function opens its own store handle, for reading or for read and write
 * as needed, and lets it go on return. Exceptions are caught inside each function and become
 * result codes, so callers have only the number to check.
 */
#include "storage/registry_access.h"

#include "core/machine_store.h"
#include "core/text_conversion.h"
#include "platform/key_value_store.h"

namespace kesta::vor::internal {
namespace {

using platform::KeyValueAccess;
using platform::KeyValueStore;

std::string utf8(const std::wstring& wide) {
    std::string out;
    WideToUtf8(wide, out);
    return out;
}

// Stored values need not end with a terminator; one that does ends there.
std::wstring textOf(const platform::StoredValue& value) {
    // Numbers come back as decimal text, so a dword of 16 reads as "16".
    if (value.kind == platform::StoredValue::Kind::dword) return std::to_wstring(value.dword);
    std::wstring wide;
    // Without a NUL, find gives npos and substr keeps the whole text; "abc" followed by NUL and
    // "def" gives "abc".
    Utf8ToWide(value.text.substr(0, value.text.find('\0')), wide);
    return wide;
}

}  // namespace

int RegistryGetValue(const std::wstring& keyPath, const std::wstring& valueName, std::wstring& text) {
    try {
        auto store = OpenMachineStore(KeyValueAccess::read);
        platform::StoredValue value;
        if (!store || store->readValue(utf8(keyPath), utf8(valueName), value) != platform::kErrorSuccess)
            return kRegistryFailure;
        text = textOf(value);
        return kRegistrySuccess;
    } catch (...) {
        return kRegistryException;
    }
}

int RegistryGetAllValues(const std::wstring& keyPath, StorageAttributes& values) {
    try {
        auto store = OpenMachineStore(KeyValueAccess::read);
        std::vector<std::pair<std::string, platform::StoredValue>> all;
        if (!store || store->readAllValues(utf8(keyPath), all) != platform::kErrorSuccess) return kRegistryFailure;
        for (const auto& [name, value] : all) {
            std::wstring wideName;
            Utf8ToWide(name, wideName);
            // Entries are added behind what the caller already has, and those added before an
            // exception stay there.
            values.emplace_back(std::move(wideName), textOf(value));
        }
        return kRegistrySuccess;
    } catch (...) {
        return kRegistryException;
    }
}

int RegistrySetValues(const std::wstring& keyPath, const StorageAttributes& values) {
    try {
        auto store = OpenMachineStore(KeyValueAccess::readWrite);
        // The platform's last error is read straight after the failed open, before another
        // platform call could replace it.
        if (!store) return platform::lastError() == platform::kErrorAccessDenied ? kRegistryAccessDenied : kRegistryFailure;
        const std::string key = utf8(keyPath);
        for (const auto& [name, value] : values) {
            if (store->writeText(key, utf8(name), utf8(value)) != platform::kErrorSuccess) return kRegistryFailure;
        }
        return kRegistrySuccess;
    } catch (...) {
        return kRegistryException;
    }
}

int RegistryDeleteKey(const std::wstring& parentKeyPath, const std::wstring& subkey) {
    try {
        auto store = OpenMachineStore(KeyValueAccess::readWrite);
        std::wstring path = parentKeyPath;
        // Adds the separator only where it is needed: "A" and "A\" with subkey "B" both give
        // "A\B", and an empty parent gives "B".
        if (!path.empty() && path.back() != L'\\') path.push_back(L'\\');
        path += subkey;
        // An empty subkey is refused because the path would then name the parent itself.
        if (!store || subkey.empty() || store->deleteKey(utf8(path)) != platform::kErrorSuccess) return kRegistryFailure;
        return kRegistrySuccess;
    } catch (...) {
        return kRegistryFailure;
    }
}

}  // namespace kesta::vor::internal
