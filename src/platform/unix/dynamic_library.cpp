/*
 * Owns a dlopen() handle: load() obtains it, a move passes it on and leaves nullptr behind, and
 * unload() or the destructor closes it, after which symbol() finds nothing.
 */
#include "platform/dynamic_library.h"

#include <dlfcn.h>
#include <utility>

#include "platform/errors.h"

namespace platform {

DynamicLibrary::~DynamicLibrary() { unload(); }

DynamicLibrary::DynamicLibrary(DynamicLibrary&& other) noexcept : handle_(std::exchange(other.handle_, nullptr)) {}

DynamicLibrary& DynamicLibrary::operator=(DynamicLibrary&& other) noexcept {
    if (this != &other) {
        unload();
        handle_ = std::exchange(other.handle_, nullptr);
    }
    return *this;
}

DynamicLibrary DynamicLibrary::load(const std::filesystem::path& path) {
    // A bare name would make dlopen search the library path; only the file
    // named is ever loaded.
    if (path.empty() || !path.has_parent_path()) {
        setLastError(kErrorInvalidParameter);
        return DynamicLibrary();
    }
    // RTLD_NOW makes a library with unresolved functions fail here instead of at a later call;
    // RTLD_LOCAL keeps its symbols from serving libraries loaded afterwards.
    void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        setLastError(kErrorFileNotFound);
        return DynamicLibrary();
    }
    return DynamicLibrary(handle);
}

void DynamicLibrary::unload() {
    if (handle_) ::dlclose(std::exchange(handle_, nullptr));
}

void* DynamicLibrary::symbol(const char* name) const {
    if (!handle_ || !name) return nullptr;
    return ::dlsym(handle_, name);
}

}  // namespace platform
