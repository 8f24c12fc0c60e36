// Helpers the log front ends and file targets of both generations share, and
// the names every process of the session must agree on to share one log.
#pragma once

#include <cstdarg>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

namespace platform {
class NamedMutex;
}

// The log file of the legacy facade; also the name of the mutex guarding it.
inline constexpr wchar_t kLegacyLogFileName[] = L"Zolan.log";
// Serialises the legacy facade's writes across the processes of one session.
inline constexpr wchar_t kLegacyLogSemaphoreName[] = L"Local\\{5071F542-DF26-4e46-810E-74570ED35255}";

// Owns one named mutex handle, or none when it could be neither made nor opened.
struct NamedMutexHolder {
    std::unique_ptr<platform::NamedMutex> mutex;
};

// The calling thread's id in decimal, valid on that thread until it ends.
std::wstring_view threadIdText();

// Gives the holder a mutex of that name: created, or when creation is refused
// with access denied, the existing one opened for waiting and releasing. A
// holder that already holds a mutex keeps it (the first name wins). True when
// the holder holds a mutex afterwards.
bool createOrOpenNamedMutex(NamedMutexHolder& holder, std::wstring_view name);

// Replaces the path by its folder; false when there is no folder part to drop.
bool removeLastPathComponent(std::filesystem::path& path);

// Appends every byte of `source` to `target` (created when missing). False when
// a file cannot be opened or any read or write fails; the target is then put
// back as it was before the call.
bool copyFileBlocks(const std::filesystem::path& source, const std::filesystem::path& target);

// Local date and time "M-d-yyyy HH-mm-ss" (24-hour clock), as used in the names
// of dated log copies.
std::wstring dateTimeSuffix();
std::wstring dateTimeSuffix(std::int64_t unixSeconds);

// ":mmm", the milliseconds of a time stamp as printf's ":%.3d" writes them
// (`millis` from -999 to 999: negative before 1970), appended to `out`.
template <typename Char>
void appendMillisecondsField(std::basic_string<Char>& out, int millis) {
    out += static_cast<Char>(':');
    if (millis < 0) {
        out += static_cast<Char>('-');
        millis = -millis;
    }
    out += static_cast<Char>('0' + millis / 100);
    out += static_cast<Char>('0' + millis / 10 % 10);
    out += static_cast<Char>('0' + millis % 10);
}

// UTF-8 to wide text for log contents: bytes that are not valid UTF-8 (a
// sequence cut by truncation, say) become U+FFFD instead of losing the text.
std::wstring utf8ToWideLenient(std::string_view utf8);

// The text of a printf format and its arguments, cut to at most `maxChars`
// characters; with no argument list the format itself; "" for none.
std::wstring formatLogMessage(const wchar_t* format, va_list* args, std::size_t maxChars);
// The same from a narrow format, into `buffer` of at most `maxChars` characters
// and a NUL, without a copy.
std::string_view formatLogMessage(char* buffer, std::size_t maxChars, const char* format, va_list* args);

// True for a text shaped like a signed token (a header "eyJ...", later a payload
// ".eyJ..."), which no log may carry.
bool looksLikeSignedToken(std::string_view text);
bool looksLikeSignedToken(std::wstring_view text);

// A native path from wide text.
std::filesystem::path pathFromWide(std::wstring_view wide);
