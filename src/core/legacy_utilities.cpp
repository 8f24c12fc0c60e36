/*
 * Small conversions of text, numbers, GUIDs and time behind a plain true-or-false interface. Text
 * goes through the platform's lenient converters, with exhausted memory caught here and logged
 * instead of thrown on. The functions keep no state of their own and share only the logger.
 */
#include "core/legacy_utilities.h"

#include <cerrno>
#include <cstring>
#include <cwchar>
#include <iterator>
#include <new>
#include <string_view>

#include "logging/legacy_logger.h"
#include "platform/clock.h"
#include "platform/errors.h"
#include "platform/guid.h"
#include "platform/text.h"

namespace {
constexpr const char* kComponent = "Utilities";
}

// Both directions replace ill-formed text with U+FFFD, as the system conversion
// does without flags; only a missing input or exhausted memory fails.
bool utilWideToUtf8(const wchar_t* in, std::string& out) {
    // This value stands when `in` is null; the handler below replaces it when memory runs out.
    int error = static_cast<int>(platform::kErrorInvalidParameter);
    if (in) {
        try {
            out = platform::wideToUtf8Lenient(in);
            return true;
        } catch (const std::bad_alloc&) {
            error = static_cast<int>(platform::kErrorNotEnoughMemory);
        }
    }
    Logger::getInstance().logInfo(kComponent, "Failed to convert wide path to multibyte::%d \n", error);
    return false;
}

namespace {

// Shared by both overloads of utilUtf8ToWide; the view carries its own length, so a std::string is
// converted whole, even past a zero byte.
bool convertUtf8(std::string_view in, std::wstring& out) {
    try {
        out = platform::utf8ToWideLenient(in);
        return true;
    } catch (const std::bad_alloc&) {
        Logger::getInstance().logFatal(kComponent, "Error allocating memory\n");
        return false;
    }
}

}  // namespace

bool utilUtf8ToWide(const std::string& in, std::wstring& out) { return convertUtf8(in, out); }

bool utilUtf8ToWide(const char* in, std::wstring& out) {
    if (!in) {
        Logger::getInstance().logWarn(kComponent, "Input Array is null, can't convert \n");
        return false;
    }
    // The view made here ends at the first NUL, so `in` must be terminated.
    return convertUtf8(in, out);
}

bool utilCreateGuidString(std::wstring& out) {
    auto guid = platform::newGuid();
    if (!guid) return false;
    out = platform::guidToRegistryString(*guid);
    return true;
}

bool utilIntToWString(std::int32_t value, std::wstring& out) {
    // Room for the longest value, "-2147483648": 11 characters and the terminator.
    wchar_t text[16];
    std::swprintf(text, std::size(text), L"%d", static_cast<int>(value));
    out = text;
    return true;
}

bool utilInt64ToString(std::int64_t value, std::string& out) {
    // The digits are formatted as wide text, so they take the same route to UTF-8 as other text,
    // and its failure is passed on.
    wchar_t text[64];
    std::swprintf(text, std::size(text), L"%lld", static_cast<long long>(value));
    return utilWideToUtf8(text, out);
}

bool utilStrCpy(char* dst, std::int32_t dstLength, const char* src, std::int32_t srcLength) {
    Logger& log = Logger::getInstance();
    if (!src || !dst) {
        log.logError(kComponent, "srcPtr or dstPtr is NULL while performing utilStrCpy");
        return false;
    }
    if (dstLength <= 0) {
        log.logError(kComponent, "destination length is zero while performing utilStrCpy");
        return false;
    }
    // Compares the stated lengths, not the text: with 4 and 5 even "ab" is refused, and `dst` is
    // left as it was.
    if (dstLength < srcLength) {
        log.logError(kComponent, "insufficient destination buffer while performing utilStrCpy");
        return false;
    }
    // The bounded copy's rules: a negative count is invalid, and the copied
    // characters plus the terminator must fit, else the destination is emptied.
    int error = 0;
    std::size_t count = 0;
    if (srcLength < 0) {
        error = EINVAL;
    } else {
        // Stops at the NUL or after `srcLength` characters, so `src` needs no terminator within
        // that length.
        count = ::strnlen(src, static_cast<std::size_t>(srcLength));
        // Equality fails too, as the terminator needs a place: with both lengths 4, "abc" fits and
        // "abcd" does not.
        if (count >= static_cast<std::size_t>(dstLength)) error = ERANGE;
    }
    if (error != 0) {
        dst[0] = '\0';
        log.logError(kComponent, "Failed to Copy SrcStr to DestStr while performing utilStrCpy, error:%d", error);
        return false;
    }
    // The two buffers must not overlap, as memcpy requires.
    std::memcpy(dst, src, count);
    dst[count] = '\0';
    return true;
}

std::int64_t utilGetCurrentTimeInSeconds() {
    // Seconds from 1601-01-01 to 1970-01-01.
    constexpr std::int64_t kEpochOffsetSeconds = 11644473600;
    // The division drops the milliseconds before the shift of epoch: 1500 ms after 1970 began
    // gives 11644473601.
    return platform::unixTimeMillis() / 1000 + kEpochOffsetSeconds;
}
