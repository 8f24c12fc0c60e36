// A check inside a death test's child process: a failed one prints what
// failed and ends the child with 1, which the parent's EXPECT_EXIT sees.
#pragma once

#include <cstdio>
#include <cstdlib>

#define CHILD_CHECK(cond)                                \
    do {                                                 \
        if (!(cond)) {                                   \
            std::fprintf(stderr, "failed: %s\n", #cond); \
            std::_Exit(1);                               \
        }                                                \
    } while (0)
