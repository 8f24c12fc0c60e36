// Files the library uses only when nobody else could have written them (its
// settings, the helper it runs, the library it loads), made in a test's own
// root with explicit modes, so that neither the umask nor the modes of the
// folders the checkout sits in decide what a test sees.
#pragma once

#include <filesystem>

namespace testsupport {

namespace fs = std::filesystem;

inline constexpr fs::perms kTrustedFolderMode = fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                                fs::perms::others_read | fs::perms::others_exec;  // 0755
inline constexpr fs::perms kTrustedFileMode =
    fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read;  // 0644
inline constexpr fs::perms kTrustedProgramMode = kTrustedFolderMode;                                   // 0755

// `folder` made if needed, it and every folder between it and `root` (which
// is left as it is) set to kTrustedFolderMode.
void makeTrustedFolders(const fs::path& root, const fs::path& folder);

// `source` copied to `target` with `mode`, its folders made as above; answers
// `target`.
fs::path installTrusted(const fs::path& root, const fs::path& source, const fs::path& target,
                        fs::perms mode = kTrustedFileMode);

}  // namespace testsupport
