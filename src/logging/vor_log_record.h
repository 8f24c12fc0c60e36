// What a message and the values of a record go through before they reach the
// current log: tokens and passwords are masked, and escaping keeps every value
// on its record's line and inside its quotes.
#pragma once

#include <string>
#include <string_view>

namespace kesta::vor::internal {

inline constexpr wchar_t kTokenMessageSkipped[] = L"Found access/device token. Log skipped.";
inline constexpr wchar_t kMessageSkipped[] = L"Log skipped.";

// A token-shaped text ("eyJ", later ".eyJ") becomes kTokenMessageSkipped; then
// a text holding "password=" becomes kMessageSkipped; any other is kept.
std::wstring MaskLogMessage(std::wstring_view message);
// `\` as `\\`, `"` as `\"`, CR as `\r`, LF as `\n`.
std::wstring EscapeRecordValue(std::wstring_view value);
// The same, appended to `out`.
void AppendEscapedRecordValue(std::wstring& out, std::wstring_view value);

}  // namespace kesta::vor::internal
