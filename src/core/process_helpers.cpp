#include "core/process_helpers.h"

#include "core/helper_status.h"
#include "platform/paths.h"
#include "platform/process_launch.h"
#include "platform/text.h"

namespace kesta::vor::internal {

int CheckFileExists(const std::string& path) {
    if (path.empty() || !platform::utf8ToWide(path)) return kHelperFailure;
    const auto p = platform::pathFromUtf8(path);
    if (!platform::fileExists(p) || platform::isDirectory(p)) return kHelperFailure;
    return kHelperSuccess;
}

std::wstring CommandLineWordToArgument(const std::wstring& word) {
    // Backslashes count only before a double quote: 2n of them then a quote give
    // n backslashes and a quote that opens or closes quoting; 2n+1 give n and a
    // literal quote. Inside quotes, two quotes in a row give one literal quote.
    std::wstring out;
    std::size_t backslashes = 0;
    bool quoted = false;
    for (std::size_t i = 0; i < word.size(); ++i) {
        const wchar_t c = word[i];
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        if (c != L'"') {
            out.append(backslashes, L'\\');
            backslashes = 0;
            out.push_back(c);
            continue;
        }
        out.append(backslashes / 2, L'\\');
        const bool escaped = backslashes % 2 == 1;
        backslashes = 0;
        if (escaped) {
            out.push_back(L'"');
        } else if (quoted && i + 1 < word.size() && word[i + 1] == L'"') {
            out.push_back(L'"');
            ++i;
        } else {
            quoted = !quoted;
        }
    }
    out.append(backslashes, L'\\');
    return out;
}

int LaunchProcess(const std::wstring& program, const std::vector<std::wstring>& arguments) {
    auto path = platform::wideToUtf8(program);
    if (!path || path->empty()) return kHelperFailure;
    std::vector<std::string> args;
    args.reserve(arguments.size());
    for (const std::wstring& a : arguments) {
        auto arg = platform::wideToUtf8(CommandLineWordToArgument(a));
        if (!arg) return kHelperFailure;
        args.push_back(std::move(*arg));
    }
    return platform::launchDetached(platform::pathFromUtf8(*path), args) ? kHelperSuccess : kHelperFailure;
}

}  // namespace kesta::vor::internal
