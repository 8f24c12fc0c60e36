// One table of argument checks of the synchronous exports: each call answers
// its status, logs its line last at its level, and hands nothing out.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "support/log_reader.h"

namespace exportcheck {

struct Case {
    const char* name;
    int status;
    const char* level;
    const char* line;
    std::function<int()> call;
};

template <std::size_t N>
void expectChecks(const Case (&cases)[N], char* const& out) {
    for (const Case& c : cases) {
        testsupport::LogCursor log;
        EXPECT_EQ(c.call(), c.status) << c.name;
        const auto lines = log.newMessages(c.level);
        ASSERT_FALSE(lines.empty()) << c.name;
        EXPECT_EQ(lines.back(), c.line) << c.name;
        EXPECT_EQ(out, nullptr) << c.name;
    }
}

}  // namespace exportcheck
