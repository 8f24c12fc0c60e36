/*
 * Checks the clock, timestamp and unique-id helpers. Tests that format times use a fixture that
 * sets the process's time zone to UTC, so local-time texts can be compared exactly; ids are
 * checked by shape, since their content differs from call to call.
 */
#include <gtest/gtest.h>

#include <ctime>
#include <cstdlib>
#include <optional>
#include <regex>
#include <set>

#include "core/time_utilities.h"
#include "core/unique_id.h"

namespace {

using namespace kesta::vor::internal;
using std::chrono::milliseconds;

// Local times in UTC, so the texts are known; the zone is put back afterwards.
class TimeUtil : public ::testing::Test {
protected:
    // tzset() must follow the change, as the C library may otherwise go on using the zone it read
    // earlier.
    TimeUtil() {
        if (const char* tz = std::getenv("TZ")) saved_ = tz;
        ::setenv("TZ", "UTC", 1);
        ::tzset();
    }
    ~TimeUtil() override {
        // A variable that was not set before is removed again; setting it to empty text would not
        // restore the old state.
        if (saved_) ::setenv("TZ", saved_->c_str(), 1);
        else ::unsetenv("TZ");
        ::tzset();
    }
    std::optional<std::string> saved_;
};

TEST_F(TimeUtil, NowInMillisecondsNeverGoesBelowItsArgument) {
    const auto now = static_cast<std::uint64_t>(
        std::chrono::duration_cast<milliseconds>(std::chrono::system_clock::now().time_since_epoch()).count());
    EXPECT_GE(NowInMilliseconds(0), now);
    EXPECT_LT(NowInMilliseconds(0), now + 60000);
    // An argument one hour ahead of the clock comes back unchanged: the result is the later of the
    // two.
    EXPECT_EQ(NowInMilliseconds(now + 3600000), now + 3600000);
}

TEST_F(TimeUtil, TextsOfATimePoint) {
    const TimePoint t{milliseconds(1700000000123)};
    EXPECT_EQ(MillisecondsToWideString(t), L"1700000000123");
    // 1700000000 seconds is 14 November 2023, 22:13:20 UTC; the remaining 123 ms are dropped.
    EXPECT_EQ(FormatLocalTime(t), "11/14/23 22:13:20");
    EXPECT_EQ(MillisecondsToWideString(TimePoint{}), L"0");
}

TEST_F(TimeUtil, LocalTimestampForFileNames) {
    std::wstring text;
    ASSERT_TRUE(GetLocalTimestampString(text));
    // Month and day have no leading zero, the time parts do, and dashes stand where colons would.
    EXPECT_TRUE(std::regex_match(text, std::wregex(LR"((1[0-2]|[1-9])-([1-9]|[12][0-9]|3[01])-\d{4} ([01]\d|2[0-3])-[0-5]\d-[0-5]\d-\d{3})")))
        << std::string(text.begin(), text.end());
}

TEST(TimeUtilUniqueId, UuidFormOrShuffledAlphabet) {
    const std::string id = GenerateUniqueId();
    EXPECT_TRUE(std::regex_match(id, std::regex("[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}"))) << id;
    const std::string fallback = ShuffledAlphabetId();
    ASSERT_EQ(fallback.size(), 36u);
    EXPECT_TRUE(std::regex_match(fallback, std::regex("[0-9A-Za-z]{36}")));
    // No character occurs twice, as the id is a piece of a shuffled alphabet and not 36 separate
    // draws.
    EXPECT_EQ(std::set<char>(fallback.begin(), fallback.end()).size(), 36u);
    EXPECT_NE(ShuffledAlphabetId(), fallback);
}

}  // namespace
