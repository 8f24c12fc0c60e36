// Cutting text into pieces at the matches of a regular expression.
#pragma once

#include <string>
#include <vector>

namespace kesta::vor::internal {

// The pieces between matches of `pattern` (ECMAScript grammar): empty pieces
// between adjacent matches are kept, an empty rest after the last match is not,
// and an empty text gives no piece. An invalid pattern throws std::regex_error.
std::vector<std::string> SplitByRegex(const std::string& text, const std::string& pattern);
std::vector<std::wstring> SplitByRegex(const std::wstring& text, const std::wstring& pattern);

}  // namespace kesta::vor::internal
