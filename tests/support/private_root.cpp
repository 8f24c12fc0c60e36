#include "support/private_root.h"

#include <unistd.h>

#include <cstdlib>
#include <stdexcept>
#include <system_error>

namespace testsupport {

namespace fs = std::filesystem;

namespace {

fs::path makeFolder(const std::string& stem, const fs::path& base) {
    fs::path parent = base;
    if (parent.empty()) {
        const char* temp = std::getenv("TMPDIR");
        parent = temp && *temp ? temp : "/tmp";
    }
    std::string pattern = (parent / (stem + "-XXXXXX")).string();
    // mkdtemp fills in the X's inside pattern itself and creates the folder with mode 0700, so
    // pattern then holds the real path.
    if (!::mkdtemp(pattern.data())) throw std::runtime_error("cannot make a private folder");
    return pattern;
}

}  // namespace

PrivateRoot::PrivateRoot(const std::string& stem, const fs::path& base) : root_(makeFolder(stem, base)) {
    // Modes set whatever the umask: a folder its group may write is not used
    // when the group holds anyone else.
    for (const char* folder : {"tmp", "home", "data", "config", "runtime", "machine"}) {
        fs::create_directories(root_ / folder);
        fs::permissions(root_ / folder,
                        fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                            fs::perms::others_read | fs::perms::others_exec,
                        fs::perm_options::replace);
    }
    fs::permissions(root_ / "runtime", fs::perms::owner_all, fs::perm_options::replace);
    env_.set("TMPDIR", (root_ / "tmp").string());
    env_.set("HOME", (root_ / "home").string());
    env_.set("XDG_DATA_HOME", (root_ / "data").string());
    env_.set("XDG_CONFIG_HOME", (root_ / "config").string());
    env_.set("XDG_RUNTIME_DIR", (root_ / "runtime").string());
    env_.set("TEVLIB_MACHINE_ROOT", (root_ / "machine").string());
    env_.unset("VOR_ENVIRONMENT");
}

PrivateRoot::~PrivateRoot() {
    std::error_code ignored;
    fs::remove_all(root_, ignored);
}

}  // namespace testsupport
