/*
 * Does the chores that log front ends and file targets have in common: thread id text, named
 * mutexes, file copies, dated suffixes, message formatting and token detection. The functions keep
 * no state between calls except one cached text per thread. Failures of the platform calls are
 * reported as false or an empty result, which callers have to check. Both formatters work on a
 * copy of the argument list, so the caller's list stays usable for another pass.
 */
#include "logging/log_shared.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cwchar>

#include "platform/clock.h"
#include "platform/errors.h"
#include "platform/file.h"
#include "platform/named_sync.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "platform/text.h"

std::wstring_view threadIdText() {
    // Formatted once per thread; plain storage, so it stays readable however
    // late in the thread's (or the process's) end a line is written.
    struct Text {
        std::uint32_t id = 0;
        std::size_t length = 0;
        // Room enough for a 32-bit id, whose largest value, 4294967295, has ten digits.
        wchar_t digits[12] = {};
    };
    thread_local Text text;
    const std::uint32_t id = platform::currentThreadId();
    // Length 0 marks a thread's first call; a cached text whose id no longer matches is built
    // anew.
    if (text.length == 0 || text.id != id) {
        platform::DecimalDigits buffer;
        const std::wstring_view digits = platform::decimalText(id, buffer);
        std::copy(digits.begin(), digits.end(), text.digits);
        text.id = id;
        text.length = digits.size();
    }
    return std::wstring_view(text.digits, text.length);
}

bool createOrOpenNamedMutex(NamedMutexHolder& holder, std::wstring_view name) {
    if (holder.mutex) return true;
    holder.mutex = platform::NamedMutex::create(name);
    // The error is read directly after the failed creation, before another call can replace it.
    // Other errors leave the holder empty, so a later call tries again.
    if (!holder.mutex && platform::lastError() == platform::kErrorAccessDenied)
        holder.mutex = platform::NamedMutex::openExisting(name);
    return holder.mutex != nullptr;
}

// "/a/b" becomes "/a" and "/a" becomes "/", but "/", "a" and an empty path give false and stay
// unchanged.
bool removeLastPathComponent(std::filesystem::path& path) {
    if (!path.has_relative_path()) return false;
    std::filesystem::path folder = path.parent_path();
    if (folder.empty() || folder == path) return false;
    path = std::move(folder);
    return true;
}

bool copyFileBlocks(const std::filesystem::path& source, const std::filesystem::path& target) {
    using platform::File;
    using platform::FileAccess;
    using platform::FileDisposition;

    File in = File::open(source, FileAccess::read, FileDisposition::openExisting);
    if (!in.valid()) return false;
    // Must be asked before the open below, which creates a missing target; afterwards undo could
    // not tell whether to shorten the file or delete it.
    const bool existed = platform::fileExists(target);
    File out = File::open(target, FileAccess::write, FileDisposition::openAlways);
    if (!out.valid()) return false;
    // An earlier copy of the same second keeps its contents: append after them.
    const auto startSize = out.size();
    if (!startSize || !out.seekToEnd()) return false;

    // If the target held 100 bytes and the copy fails after one block of 4096, it is cut back to
    // 100; a target created by this call is closed and deleted. It returns false so that failing
    // steps can return its result directly.
    auto undo = [&] {
        if (existed) {
            out.truncate(*startSize);
        } else {
            out.close();
            platform::deleteFile(target);
        }
        return false;
    };
    std::array<char, 4096> block;
    for (;;) {
        auto n = in.read(block.data(), block.size());
        // No value means a read error, while a count of zero means the end of the source.
        if (!n) return undo();
        if (*n == 0) break;
        if (!out.writeAll(block.data(), *n)) return undo();
    }
    return true;
}

// Month 3, day 7, year 2024 at 9:05:00 gives "3-7-2024 09-05-00": only the time parts are padded,
// and dashes replace the colons that some file systems refuse in names.
std::wstring dateTimeSuffix(std::int64_t unixSeconds) {
    const platform::LocalTime t = platform::localTimeOf(unixSeconds);
    wchar_t text[64];
    std::swprintf(text, std::size(text), L"%d-%d-%d %02d-%02d-%02d", t.month, t.day, t.year, t.hour, t.minute,
                  t.second);
    return text;
}

std::wstring dateTimeSuffix() { return dateTimeSuffix(platform::unixTimeMillis() / 1000); }

std::wstring utf8ToWideLenient(std::string_view utf8) { return platform::utf8ToWideLenient(utf8); }

// The buffer needs room for maxChars + 1 characters. Without arguments the view refers to the
// format itself, uncut, and the buffer stays untouched.
std::string_view formatLogMessage(char* buffer, std::size_t maxChars, const char* format, va_list* args) {
    if (!format) return std::string_view();
    if (!args) return format;
    va_list copy;
    va_copy(copy, *args);
    const int n = std::vsnprintf(buffer, maxChars + 1, format, copy);
    va_end(copy);
    if (n < 0) return std::string_view();
    // The call reports the length the full text would have had: with 5000 wanted and a maxChars of
    // 4094, the view must stop at 4094.
    return std::string_view(buffer, std::min<std::size_t>(static_cast<std::size_t>(n), maxChars));
}

std::wstring formatLogMessage(const wchar_t* format, va_list* args, std::size_t maxChars) {
    if (!format) return std::wstring();
    if (!args) return format;
    std::wstring buffer(maxChars + 1, L'\0');
    va_list copy;
    va_copy(copy, *args);
    // On overflow the text is cut to the buffer and the call answers -1.
    std::vswprintf(buffer.data(), buffer.size(), format, copy);
    va_end(copy);
    // Guarantees a NUL for the length search below, which then drops the unused zeros. If
    // formatting stored nothing, the zero-filled buffer yields an empty text.
    buffer.back() = L'\0';
    buffer.resize(std::wcslen(buffer.c_str()));
    return buffer;
}

namespace {

// The payload search starts where the header was found, so order matters: "x eyJhb.eyJpc" matches
// with the header at 2 and the payload at 7, while ".eyJ" alone does not.
template <typename Char>
bool signedTokenShape(std::basic_string_view<Char> text, const Char* header, const Char* payload) {
    const std::size_t at = text.find(header);
    return at != std::basic_string_view<Char>::npos && text.find(payload, at) != std::basic_string_view<Char>::npos;
}

}  // namespace

bool looksLikeSignedToken(std::string_view text) { return signedTokenShape(text, "eyJ", ".eyJ"); }
bool looksLikeSignedToken(std::wstring_view text) { return signedTokenShape(text, L"eyJ", L".eyJ"); }

// Text that cannot be converted gives an empty path, which callers must treat as a failure.
std::filesystem::path pathFromWide(std::wstring_view wide) {
    auto utf8 = platform::wideToUtf8(wide);
    return utf8 ? platform::pathFromUtf8(*utf8) : std::filesystem::path();
}
