#include "platform/module.h"

#include <dlfcn.h>
#include <link.h>
#include <system_error>

#include "platform/no_destructor.h"

namespace platform {
namespace {

std::filesystem::path findLibraryFolder() {
    Dl_info info{};
    link_map* map = nullptr;
    if (::dladdr1(reinterpret_cast<void*>(&findLibraryFolder), &info, reinterpret_cast<void**>(&map),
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

}  // namespace

// The loaded file does not move while it is loaded: it is found once.
std::filesystem::path libraryFolder() {
    static const NoDestructor<std::filesystem::path> folder(findLibraryFolder());
    return folder.get();
}

}  // namespace platform
