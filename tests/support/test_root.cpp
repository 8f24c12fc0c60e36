#include "support/test_root.h"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <unistd.h>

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

TestRoot::TestRoot() {
    std::string tmpl = (baseTemp() / "tevlib-test-XXXXXX").string();
    if (!::mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
    root_ = tmpl;
    for (const char* d : {"tmp", "home", "data", "config", "runtime", "machine"}) fs::create_directories(root_ / d);
    fs::permissions(root_ / "runtime", fs::perms::owner_all, fs::perm_options::replace);
    setEnv("TMPDIR", (root_ / "tmp").string());
    setEnv("HOME", (root_ / "home").string());
    setEnv("XDG_DATA_HOME", (root_ / "data").string());
    setEnv("XDG_CONFIG_HOME", (root_ / "config").string());
    setEnv("XDG_RUNTIME_DIR", (root_ / "runtime").string());
    setEnv("TEVLIB_MACHINE_ROOT", (root_ / "machine").string());
    setEnv("VOR_ENVIRONMENT", "");
}

TestRoot::~TestRoot() {
    for (const auto& [name, value] : saved_) {
        if (value) ::setenv(name.c_str(), value->c_str(), 1);
        else ::unsetenv(name.c_str());
    }
    std::error_code ec;
    fs::remove_all(root_, ec);
}

void TestRoot::setEnv(const char* name, const std::string& value) {
    if (!saved_.count(name)) {
        const char* old = std::getenv(name);
        saved_[name] = old ? std::optional<std::string>(old) : std::nullopt;
    }
    if (value.empty()) ::unsetenv(name);
    else ::setenv(name, value.c_str(), 1);
}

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
