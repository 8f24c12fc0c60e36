// Reads what the user types on the terminal, not from standard input, so that
// nothing secret passes through a command line or a pipe.
#pragma once

#include <optional>
#include <string>

namespace signin {

// One line typed after `prompt`; without echo when `hidden`. Nothing when
// there is no terminal or it was closed.
std::optional<std::string> readFromTerminal(const std::string& prompt, bool hidden);

}  // namespace signin
