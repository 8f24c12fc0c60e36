#include "net/decimal_text.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <limits>
#include <string>

namespace {

// Stored counts and times, and Retry-After values, read like the C library's
// strtoll: past either end of the 64-bit range the value stops at that end.
TEST(DecimalText, StopsAtEachEndOfTheRangeLikeTheCLibrary) {
    constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
    constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
    const struct {
        const char* text;
        std::int64_t value;
    } cases[] = {
        {"9223372036854775807", kMax},
        {"9223372036854775808", kMax},
        {"+99999999999999999999", kMax},
        {"-9223372036854775808", kMin},
        {"-9223372036854775809", kMin},
        {" \t-99999999999999999999x", kMin},
        {"-9223372036854775807", kMin + 1},
        {"-0", 0},
        {"- 5", 0},
        {"", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(parseDecimalText(std::string_view(c.text)), c.value);
        const std::string narrow(c.text);
        EXPECT_EQ(parseDecimalText(std::wstring_view(std::wstring(narrow.begin(), narrow.end()))), c.value);
        EXPECT_EQ(std::strtoll(c.text, nullptr, 10), c.value);
    }
}

}  // namespace
