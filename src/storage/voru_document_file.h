// Owner-only files that appear whole under their final name: the companion
// helper's documents (they carry device tokens) and the encrypted per-user file.
#pragma once

#include <filesystem>
#include <string_view>

namespace kesta::vor::internal {

// Creates `target` with `bytes` as its content and owner-only access. The bytes
// go to a file of an unpredictable name in the same folder first, which is then
// renamed into place; an existing `target` is never replaced or reused. True
// when `target` holds the bytes; on failure nothing is left behind.
bool WriteNewPrivateFile(const std::filesystem::path& target, std::string_view bytes);

// Replaces `target` (or creates it) as one step: the bytes go to a new
// owner-only file beside it, reach the disk and are renamed over it. A reader
// sees the old content or the new, never part of one; on failure `target` is
// as it was and nothing is left behind. Parts that an earlier replacement of
// `target` left when its process died are removed first, so run it under the
// lock that guards `target`.
bool ReplaceWithPrivateFile(const std::filesystem::path& target, std::string_view bytes);

}  // namespace kesta::vor::internal
