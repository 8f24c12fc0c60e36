#include "platform/module.h"

#include <dlfcn.h>
#include <link.h>
#include <system_error>

namespace platform {

std::filesystem::path libraryFolder() {
    Dl_info info{};
    link_map* map = nullptr;
    if (::dladdr1(reinterpret_cast<void*>(&libraryFolder), &info, reinterpret_cast<void**>(&map),
                  RTLD_DL_LINKMAP) == 0)
        return {};
    std::error_code ec;
    std::filesystem::path file;
    // The program itself has no name in its link map; the kernel knows its file.
    if (!map || !map->l_name || !*map->l_name) file = std::filesystem::read_symlink("/proc/self/exe", ec);
    else file = std::filesystem::weakly_canonical(map->l_name, ec);
    if (ec || file.empty()) return {};
    return file.parent_path();
}

}  // namespace platform
