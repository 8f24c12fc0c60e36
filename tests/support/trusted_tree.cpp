/*
 * Creates the folders first, then copies the file and sets its mode last, so the source's own mode
 * does not carry over.
 */
#include "support/trusted_tree.h"

#include <stdexcept>

namespace testsupport {

void makeTrustedFolders(const fs::path& root, const fs::path& folder) {
    const fs::path below = folder.lexically_relative(root);
    if (below.empty() || *below.begin() == "..") throw std::invalid_argument(folder.string() + " is not below the root");
    fs::create_directories(folder);
    fs::path f = root;
    // Root /r and folder /r/a/b set /r/a, then /r/a/b; a folder equal to root gives "." and
    // changes nothing.
    for (const fs::path& part : below) {
        if (part == ".") continue;
        f /= part;
        fs::permissions(f, kTrustedFolderMode, fs::perm_options::replace);
    }
}

fs::path installTrusted(const fs::path& root, const fs::path& source, const fs::path& target, fs::perms mode) {
    makeTrustedFolders(root, target.parent_path());
    fs::copy_file(source, target, fs::copy_options::overwrite_existing);
    fs::permissions(target, mode, fs::perm_options::replace);
    return target;
}

}  // namespace testsupport
