#include "platform/module.h"

#include <dlfcn.h>

namespace platform {

bool pinLibraryInMemory() {
    Dl_info info{};
    if (::dladdr(reinterpret_cast<void*>(&pinLibraryInMemory), &info) == 0 || !info.dli_fname) return false;
    // RTLD_NODELETE on an already loaded object keeps it mapped past its last
    // dlclose(); the handle taken here is deliberately never closed.
    return ::dlopen(info.dli_fname, RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE) != nullptr;
}

}  // namespace platform
