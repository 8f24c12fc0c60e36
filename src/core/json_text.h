// Reading JSON text with the reader's default settings.
#pragma once

#include <json/json.h>

#include <string_view>

namespace kesta::vor::internal {

// False when the text is no JSON; `value` then holds what was read.
bool ParseJsonText(std::string_view text, Json::Value& value);

}  // namespace kesta::vor::internal
