// The hidden mark on files. The system has no hidden attribute; desktop file
// managers hide dot-names and the names listed, one a line, in the folder's
// ".hidden" file, so that list carries the mark.
#pragma once

#include <filesystem>

namespace platform {

bool isHidden(const std::filesystem::path& p);
// Marks an existing file hidden; false (and nothing changed) when it is missing
// or the list cannot be written.
bool setHidden(const std::filesystem::path& p);

}  // namespace platform
