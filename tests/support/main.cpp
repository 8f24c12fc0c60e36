// Test entry point. The whole process runs under one fresh root, and the legacy
// log facade is built under it before any test runs, so tests that read
// "Zolan.log" find it whatever order they run in. Tests needing a root of their
// own use HermeticTest. The current generation's log file lives there too.
// No request of the library leaves the machine.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "core/vor_lib_factory.h"
#include "logging/legacy_logger.h"
#include "support/offline_network.h"
#include "support/test_root.h"

int main(int argc, char** argv) {
    ::testing::InitGoogleMock(&argc, argv);
    // Files the library runs or reads settings from must lie in folders nobody
    // else can write: the folders tests make are so whatever the caller's umask.
    ::umask(022);
    testsupport::TestRoot processRoot;
    testsupport::goOffline();
    Logger::getInstance();
    kesta::vor::internal::GetLogger("Tests");
    // Death tests run in a fresh process of this binary, whose library state
    // has not been touched by other tests.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    return RUN_ALL_TESTS();
}
