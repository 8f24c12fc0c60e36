// Test entry point. The whole process runs under one fresh root, and the legacy
// log facade is built under it before any test runs, so tests that read
// "Zolan.log" find it whatever order they run in. Tests needing a root of their
// own use HermeticTest.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "logging/legacy_logger.h"
#include "support/test_root.h"

int main(int argc, char** argv) {
    ::testing::InitGoogleMock(&argc, argv);
    testsupport::TestRoot processRoot;
    Logger::getInstance();
    return RUN_ALL_TESTS();
}
