/*
 * Checks that a thread name, set and read back on a new thread, keeps no more than its last 15
 * bytes.
 */
#include <gtest/gtest.h>

#include <thread>

#include "platform/thread_name.h"

namespace {

std::string nameSetOnAThread(const std::string& name) {
    std::string seen;
    std::thread([&] {
        platform::setCurrentThreadName(name);
        seen = platform::currentThreadName();
    }).join();
    return seen;
}

TEST(PlatformThreadName, LongNamesKeepTheirEnd) {
    EXPECT_EQ(nameSetOnAThread("short"), "short");
    EXPECT_EQ(nameSetOnAThread("com.kesta.vor-http-1234"), "a.vor-http-1234");
    EXPECT_EQ(nameSetOnAThread("exactly15chars!"), "exactly15chars!");
    // Seventeen bytes lose their first two: 10 + 2 + 3 = 15 remain, with the two-byte character
    // whole.
    EXPECT_EQ(nameSetOnAThread("xxxxxxxxxxxx\xC3\xA9" "abc"), "xxxxxxxxxx\xC3\xA9" "abc");
    // Never starts inside a multi-byte character.
    EXPECT_EQ(nameSetOnAThread("\xC3\xA9" "abcdefghijklmn"), "abcdefghijklmn");
}

}  // namespace
