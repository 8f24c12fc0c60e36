// What the tests of the synchronous exports share: the library loaded as a
// client loads it with one session open, and one table of argument checks
// (each call answers its status, logs its line last at its level, and hands
// nothing out).
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "support/loaded_library.h"
#include "support/log_reader.h"
#include "tevlib.h"

namespace exportcheck {

class SessionExports : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(lib_.loaded()) << dlerror();
        ref_ = TEV_FN(lib_, TEV_createRef)(&context_, 0);
        ASSERT_NE(ref_, 0u);
    }
    void TearDown() override {
        if (ref_) TEV_FN(lib_, TEV_releaseRef)(&ref_);
    }

    testsupport::LoadedLibrary lib_;
    int context_ = 0;
    TEVRef ref_ = 0;
};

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
