// Files written whole in one step, owner-only. The bytes go to a new file
// beside the target first, ".<target's name>.<random>.part", which is then
// renamed to the target: a reader sees the old content or the new, never part
// of one, and on failure the target is as it was and nothing is left behind.
#pragma once

#include <chrono>
#include <filesystem>
#include <string_view>

namespace platform {

enum class WholeFileWrite {
    // Replaces `target` or creates it. True only when the content and the
    // rename have reached the disk; when the folder cannot be synced the new
    // content is in place but false is answered. Partial files that an earlier
    // replacement of `target` left when its process died are removed first, so
    // run it under the lock that guards `target`.
    replace,
    // Creates `target`, which must not exist yet (kErrorAlreadyExists). Nothing
    // waits for the disk: for a file another process reads at once, which
    // means nothing after a crash.
    createNew,
};

bool writeWholeFile(const std::filesystem::path& target, std::string_view bytes, WholeFileWrite how);

// Removes from `folder` the partial files of writeWholeFile() that nothing
// has changed for `age`: a writer's part lives only between its write and its
// rename, so such a file was left by a process that died in between.
void removeAbandonedParts(const std::filesystem::path& folder, std::chrono::seconds age);

}  // namespace platform
