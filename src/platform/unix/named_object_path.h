// Where a named object of the user ("Local\" or no prefix) or of the machine
// ("Global\") keeps its file.
#pragma once

#include <optional>
#include <string_view>

#include "platform/paths.h"

namespace platform::unix_named {

// The file for `name` with the given extension (".lock", say): every character
// outside a safe set is escaped so a name cannot leave its scope's folder.
// nullopt for an empty or unconvertible name.
std::optional<fs::path> namedObjectFile(std::wstring_view name, std::string_view extension);

}  // namespace platform::unix_named
