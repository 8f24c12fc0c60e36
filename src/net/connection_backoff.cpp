/*
 * Decides whether a server may be contacted again after failed connections, and marks connections
 * that have been started. State lives in the secure store as decimal text, per server, so nothing
 * is kept in memory between calls. Recording a failure raises a count and stamps the time;
 * shouldBackoff derives a waiting window from both, and a reset deletes them. The initiation mark
 * is a separate record that expires by age. Results are plain numbers whose meaning differs by
 * function, so 0 is not simply success.
 */
#include "net/connection_backoff.h"

#include <algorithm>
#include <cstdint>
#include <limits>

#include "core/legacy_utilities.h"
#include "logging/legacy_logger.h"
#include "net/decimal_text.h"
#include "storage/record_catalogue.h"
#include "storage/secure_store_bridge.h"

namespace {

using kesta::vor::internal::kBackoffConnectionInitiatedTime;
using kesta::vor::internal::kBackoffFailureAttempts;
using kesta::vor::internal::kBackoffLastAttemptTime;

constexpr const char* kComponent = "TEVLibHelper";
constexpr const wchar_t* kWideComponent = L"TEVLibHelper";
// Age in seconds up to which an initiation mark still counts.
constexpr std::int64_t kInitiationLifetimeSeconds = 33;
// Span after the first failure in which certain repeats are not counted.
constexpr std::int64_t kIgnoredRepeatSeconds = 30;
// Caps the waiting window at 2 to the power 10, or 1024 seconds.
constexpr int kMaxWindowExponent = 10;

Logger& log() { return Logger::getInstance(); }

// Stored times are read from text, so a sum must not overflow.
std::int64_t later(std::int64_t time, std::int64_t seconds) {
    // Compares before adding, since signed overflow is undefined. `seconds` must not be negative,
    // or the subtraction itself could overflow; callers here pass 0 to 1024.
    return time > std::numeric_limits<std::int64_t>::max() - seconds ? std::numeric_limits<std::int64_t>::max()
                                                                     : time + seconds;
}

// On false `value` is left as it was, so callers set their own default first.
bool readRecord(const std::string& server, const char* name, std::int64_t& value) {
    std::string text;
    if (getValueFromSecureStore(getSecureStoreMutex(), server, name, text) != 0) return false;
    value = parseDecimalText(std::string_view(text));
    return true;
}

std::int32_t asCount(std::int64_t value) {
    // Clamps before narrowing: a stored 5000000000 becomes 2147483647, where a bare cast would
    // give 705032704.
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(value, std::numeric_limits<std::int32_t>::min(),
                                                              std::numeric_limits<std::int32_t>::max()));
}

// `formatted` tells the caller which step failed: false for turning the time into text, true with
// a false result for the store.
bool saveNow(const std::string& server, const char* name, bool& formatted) {
    std::string now;
    formatted = utilInt64ToString(utilGetCurrentTimeInSeconds(), now);
    return formatted && setValueInSecureStore(getSecureStoreMutex(), server, name, now) == 0;
}

bool deleteRecord(const std::string& server, const char* name) {
    return deleteValueFromSecureStore(getSecureStoreMutex(), server, name) == 0;
}

// The record target: the server text as the caller passed it, in UTF-8.
bool serverText(const std::wstring& server, std::string& out) { return utilWideToUtf8(server.c_str(), out); }

}  // namespace

// Returns 0 while the server is still blocked and 1 once the window has passed. 2 means an empty
// name, and 154 that a record could not be read, which includes a server with no recorded failure.
int shouldBackoff(const std::wstring& server) {
    if (server.empty()) {
        log().logWarn(kComponent, "invalid cname passed to shouldBackoff()");
        return 2;
    }
    std::string target;
    std::int64_t lastAttempt = 0, count = 0;
    if (!serverText(server, target) || !readRecord(target, kBackoffLastAttemptTime, lastAttempt)) {
        log().logDebug(kWideComponent, L"Failed in getting lastAttemptTime for the passed cname in shouldBackoff");
        return 154;
    }
    if (!readRecord(target, kBackoffFailureAttempts, count)) {
        log().logDebug(kWideComponent, L"Failed in getting FailureAttempts for the passed cname in shouldBackoff");
        return 154;
    }
    const std::int32_t failures = asCount(count);
    // The window doubles with each failure: 0 gives 1 second, 3 give 8, and 10 or more give 1024.
    // A negative stored count gives no window, as shifting by it would be undefined.
    const std::int64_t window = failures < 0 ? 0 : std::int64_t{1} << std::min(failures, kMaxWindowExponent);
    // With a last attempt at 1000 and 3 failures, 1007 is still blocked and 1008 is not.
    if (utilGetCurrentTimeInSeconds() < later(lastAttempt, window)) {
        log().logDebug(kWideComponent,
                       L"Connection would not be attempted because of attempt being made during time under blockage");
        return 0;
    }
    return 1;
}

// Returns 0 both when the failure was counted and when it was deliberately ignored.
int recordConnFailureForBackoff(const std::wstring& server, int result) {
    if (server.empty()) {
        log().logWarn(kComponent, "invalid cname passed to recordConnFailureForBackoff");
        return 2;
    }
    std::string target;
    if (!serverText(server, target)) {
        log().logWarn(kComponent, "failed in string conversion in recordConnFailureForBackoff");
        return 1;
    }
    std::int64_t stored = 0;
    // A failed read is taken as a first failure, so counting starts again from 0.
    if (!readRecord(target, kBackoffFailureAttempts, stored)) {
        log().logDebug(kWideComponent, L"No existing record found for the cname, initializing it");
        stored = 0;
    }
    const std::int32_t count = asCount(stored);
    // Applies to the second failure alone, and just for these two results. After a first failure
    // at 1000, a 504 at 1029 is ignored and one at 1030 raises the count to 2. An ignored failure
    // writes nothing, so the window still runs from 1000.
    if (count == 1 && (result == 2 || result == 504)) {
        std::int64_t lastAttempt = 0;
        if (!readRecord(target, kBackoffLastAttemptTime, lastAttempt)) {
            log().logDebug(kWideComponent,
                           L"Failed in getting lastAttemptTime for the passed cname in recordConnFailureForBackoff");
            return 154;
        }
        if (utilGetCurrentTimeInSeconds() < later(lastAttempt, kIgnoredRepeatSeconds)) {
            log().logDebug(kWideComponent,
                           L"Ignoring the failure for error type: %d for backOff calculation in "
                           L"recordConnFailureForBackoff",
                           result);
            return 0;
        }
    }
    // The count stops at its largest value instead of wrapping.
    const std::int32_t next = count == std::numeric_limits<std::int32_t>::max() ? count : count + 1;
    // Count and time are two separate writes. If the second one fails, the count is already raised
    // while the old time, if any, remains.
    if (setValueInSecureStore(getSecureStoreMutex(), target, kBackoffFailureAttempts, std::to_string(next)) != 0)
        return 155;
    bool formatted = false;
    if (!saveNow(target, kBackoffLastAttemptTime, formatted)) {
        if (!formatted) {
            log().logWarn(kComponent, "failed in string conversion in recordConnFailureForBackoff");
            return 1;
        }
        log().logDebug(kWideComponent, L"Failed in setting failure attempt for cname in recordConnFailureForBackoff");
        return 155;
    }
    return 0;
}

int resetConnFailureForBackoff(const std::wstring& server) {
    if (server.empty()) {
        log().logWarn(kComponent, "invalid cname passed to resetConnFailureForBackoff");
        return 2;
    }
    std::string target;
    if (!serverText(server, target)) return 154;
    // A failure here is just logged, and a count left behind is where the next recorded failure
    // continues. The result depends on the time record, without which shouldBackoff finds no
    // block.
    if (!deleteRecord(target, kBackoffFailureAttempts))
        log().logDebug(kWideComponent, L"failed in deleting record for FailureAttempts of connection failure");
    if (!deleteRecord(target, kBackoffLastAttemptTime)) {
        log().logDebug(kWideComponent,
                       L"Failed in deleting initialAttemptTime of connection failure in resetConnfailureForBackoff");
        return 154;
    }
    return 0;
}

int recordConnectionInitiation(const std::wstring& server) {
    if (server.empty()) {
        log().logWarn(kComponent, "invalid cname passed to recordConnectionInitiation()");
        return 2;
    }
    std::string target;
    // Stays false if the name conversion fails before saveNow runs, so both conversion failures
    // share the warning below.
    bool formatted = false;
    if (!serverText(server, target) || !saveNow(target, kBackoffConnectionInitiatedTime, formatted)) {
        if (!formatted) {
            log().logWarn(kComponent, "failed in string conversion in recordConnectionInitiation");
            return 1;
        }
        log().logDebug(kWideComponent,
                       L"Failed in setting ConnectionInitiatedTime for the passed cname in recordConnectionInitiation "
                       L"during chained connection failure");
        return 1;
    }
    return 0;
}

// Leaves the failure count and its time alone; those belong to resetConnFailureForBackoff.
int clearConnectionInitiation(const std::wstring& server) {
    if (server.empty()) {
        log().logWarn(kComponent, "invalid cname passed to clearConnectionInitiation()");
        return 2;
    }
    std::string target;
    if (!serverText(server, target) || !deleteRecord(target, kBackoffConnectionInitiatedTime)) {
        log().logDebug(kWideComponent,
                       L"Failed in clearing connectionInitiatedTime for the passed cname in clearConnectionInitiation");
        return 1;
    }
    return 0;
}

// Returns 0 for a mark that is still current and 1 when there is none, it cannot be read or it has
// expired.
int connectionInitiated(const std::wstring& server) {
    if (server.empty()) {
        log().logWarn(kComponent, "invalid cname passed to connectionInitiated()");
        return 2;
    }
    std::string target;
    std::int64_t initiated = 0;
    if (!serverText(server, target) || !readRecord(target, kBackoffConnectionInitiatedTime, initiated)) {
        log().logDebug(kWideComponent,
                       L"Failed in getting ConnectionInitiatedTime for the passed cname in connectionInitiated");
        return 1;
    }
    // The limit itself still counts: a mark set at 1000 holds at 1033 and expires at 1034. A stale
    // mark is deleted on the way, but the answer is 1 even if that fails.
    if (utilGetCurrentTimeInSeconds() > later(initiated, kInitiationLifetimeSeconds)) {
        if (!deleteRecord(target, kBackoffConnectionInitiatedTime))
            log().logDebug(kWideComponent,
                           L"Failed in clearing the crufty connectionInitiatedTime for the passed cname in "
                           L"connectionInitiated");
        return 1;
    }
    return 0;
}
