// What a message and the values of a record go through before they reach the
// current log: tokens and passwords are masked, and escaping keeps every value
// on its record's line and inside its quotes. Both work on the record's UTF-8
// bytes: what they look for is ASCII, which UTF-8 never uses inside another
// character's bytes.
#pragma once

#include <string>
#include <string_view>

namespace kesta::vor::internal {

inline constexpr char kTokenMessageSkipped[] = "Found access/device token. Log skipped.";
inline constexpr char kMessageSkipped[] = "Log skipped.";

// A token-shaped text ("eyJ", later ".eyJ") becomes kTokenMessageSkipped; then
// a text holding "password=" becomes kMessageSkipped; any other is kept.
std::string_view MaskLogMessage(std::string_view message);
// `\` as `\\`, `"` as `\"`, CR as `\r`, LF as `\n`, appended to `out`.
void AppendEscapedRecordValue(std::string& out, std::string_view value);
// The same for the bytes of `out` from `start` on, in place.
void EscapeRecordValueTail(std::string& out, std::size_t start);

}  // namespace kesta::vor::internal
