#include "core/text_split.h"

#include <regex>

namespace kesta::vor::internal {
namespace {

template <typename Char>
std::vector<std::basic_string<Char>> split(const std::basic_string<Char>& text, const std::basic_string<Char>& pattern) {
    const std::basic_regex<Char> re(pattern, std::regex_constants::ECMAScript);
    // The token iterator would hand back an empty text as one empty piece.
    if (text.empty()) return {};
    using Iterator = std::regex_token_iterator<typename std::basic_string<Char>::const_iterator>;
    // Submatch -1 yields the text between matches.
    return {Iterator(text.begin(), text.end(), re, -1), Iterator()};
}

}  // namespace

std::vector<std::string> SplitByRegex(const std::string& text, const std::string& pattern) {
    return split(text, pattern);
}

std::vector<std::wstring> SplitByRegex(const std::wstring& text, const std::wstring& pattern) {
    return split(text, pattern);
}

}  // namespace kesta::vor::internal
