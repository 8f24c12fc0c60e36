// The legacy base64 text: standard alphabet and padding, with CR LF after
// every complete line of 76 characters.
#pragma once

#include <cstdint>
#include <string>

bool utilEncodeDataInBase64(const unsigned char* data, std::uint32_t length, std::string& out);

// Reads `text` up to `length` or its first NUL, skipping characters outside the
// alphabet (line breaks and "=" included). `out` gets the decoded bytes up to
// the first zero byte.
bool utilDecodeBase64Data(const char* text, std::uint32_t length, std::string& out);
