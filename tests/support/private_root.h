// A fresh owner-only folder with every folder the library uses (temp, home,
// data, config, runtime and the machine-wide root) relocated below it through
// the environment, which is put back, and the folder removed, at the end.
// The tests' roots, the sign-in example and the benchmark keep everything the
// library writes there, away from the real folders of whoever runs them.
#pragma once

#include <filesystem>
#include <string>

#include "support/scoped_env.h"

namespace testsupport {

class PrivateRoot {
public:
    // "<base>/<stem>-XXXXXX"; `base` empty means $TMPDIR, else /tmp.
    explicit PrivateRoot(const std::string& stem, const std::filesystem::path& base = {});
    ~PrivateRoot();
    PrivateRoot(const PrivateRoot&) = delete;
    PrivateRoot& operator=(const PrivateRoot&) = delete;

    const std::filesystem::path& path() const { return root_; }
    std::filesystem::path temp() const { return root_ / "tmp"; }
    // For settings beyond the folders, put back with them.
    ScopedEnv& env() { return env_; }

private:
    std::filesystem::path root_;
    ScopedEnv env_;
};

}  // namespace testsupport
