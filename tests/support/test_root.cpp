#include "support/test_root.h"

#include "support/trusted_tree.h"

#include <cstdlib>
#include <fstream>
#include <sstream>

namespace testsupport {

namespace fs = std::filesystem;

namespace {
// The folder the test run itself was started with, captured before any test
// relocates TMPDIR.
const fs::path& baseTemp() {
    static const fs::path base = [] {
        const char* t = std::getenv("TMPDIR");
        return fs::path(t && *t ? t : "/tmp");
    }();
    return base;
}
}  // namespace

// Nested roots start from the run's own temp folder, not from each other.
// The settings shipped with the library reach it from a copy in the root, as
// trusted as an install makes it: the copy beside the build tree's binaries
// is trusted only when the checkout's folders happen to be.
TestRoot::TestRoot() : root_("tevlib-test", baseTemp()) {
    installTrusted(root_.path(), TEVLIB_SHIPPED_SETTINGS_PATH, settingsFile());
    root_.env().set("TEVLIB_SETTINGS_FILE", settingsFile().string());
}

TestRoot::~TestRoot() = default;

std::string readFile(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

void writeFile(const fs::path& p, const std::string& bytes) {
    fs::create_directories(p.parent_path());
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out << bytes;
}

}  // namespace testsupport
