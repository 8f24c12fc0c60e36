// Writing the companion helper's document files. They carry device tokens, so
// each is readable by its owner only and appears whole under its final name.
#pragma once

#include <filesystem>
#include <string_view>

namespace kesta::vor::internal {

// Creates `target` with `bytes` as its content and owner-only access. The bytes
// go to a file of an unpredictable name in the same folder first, which is then
// renamed into place; an existing `target` is never replaced or reused. True
// when `target` holds the bytes; on failure nothing is left behind.
bool WriteNewPrivateFile(const std::filesystem::path& target, std::string_view bytes);

}  // namespace kesta::vor::internal
