// The request handlers' form encoder.
#pragma once

#include <string>

// Appends the form encoding of the UTF-8 `text` to `out` (the rule of
// kesta::vor::internal::FormUrlEncode). Always true.
bool urlEncode(const char* text, std::string& out);
