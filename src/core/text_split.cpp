#include "core/text_split.h"

#include <map>
#include <mutex>
#include <regex>

#include "platform/no_destructor.h"

namespace kesta::vor::internal {
namespace {

// Patterns come from the code, a handful of them: each is compiled once, as
// compiling costs more than most splits. Compiled patterns are never dropped,
// so a reference stays valid outside the lock; matching only reads them.
template <typename Char>
class CompiledPatterns {
public:
    // The compiled pattern, or null when the cache is full; throws std::regex_error.
    const std::basic_regex<Char>* find(const std::basic_string<Char>& pattern) {
        std::lock_guard<std::mutex> guard(lock_);
        auto found = byPattern_.find(pattern);
        if (found != byPattern_.end()) return &found->second;
        if (byPattern_.size() >= kMaxPatterns) return nullptr;
        return &byPattern_.emplace(pattern, std::basic_regex<Char>(pattern, std::regex_constants::ECMAScript))
                    .first->second;
    }

private:
    static constexpr std::size_t kMaxPatterns = 32;
    std::mutex lock_;
    std::map<std::basic_string<Char>, std::basic_regex<Char>> byPattern_;
};

template <typename Char>
CompiledPatterns<Char>& compiledPatterns() {
    static platform::NoDestructor<CompiledPatterns<Char>> patterns;  // workers split until the process ends
    return patterns.get();
}

template <typename Char>
std::vector<std::basic_string<Char>> split(const std::basic_string<Char>& text, const std::basic_string<Char>& pattern) {
    const std::basic_regex<Char>* kept = compiledPatterns<Char>().find(pattern);
    const std::basic_regex<Char> own = kept ? std::basic_regex<Char>() : std::basic_regex<Char>(pattern, std::regex_constants::ECMAScript);
    const std::basic_regex<Char>& re = kept ? *kept : own;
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
