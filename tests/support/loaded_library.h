// The library as a client loads it: the shared object (the build's, unless
// another copy is named) opened with dlopen and its exports looked up by name.
#pragma once

#include <dlfcn.h>

namespace testsupport {

class LoadedLibrary {
public:
    explicit LoadedLibrary(const char* path = TEVLIB_SHARED_PATH) : handle_(dlopen(path, RTLD_NOW | RTLD_LOCAL)) {}
    ~LoadedLibrary() {
        if (handle_) dlclose(handle_);
    }
    bool loaded() const { return handle_ != nullptr; }
    template <typename Fn>
    Fn* get(const char* name) const {
        return reinterpret_cast<Fn*>(dlsym(handle_, name));
    }

private:
    void* handle_;
};

}  // namespace testsupport

#define TEV_FN(lib, name) (lib).get<decltype(name)>(#name)
