#include <gtest/gtest.h>

#include <filesystem>

#include "platform/module.h"

namespace {

// The test program links the library's code, so the folder is the program's.
TEST(PlatformLibraryFolder, IsTheFolderOfTheFileHoldingTheCode) {
    EXPECT_EQ(platform::libraryFolder(), std::filesystem::read_symlink("/proc/self/exe").parent_path());
    EXPECT_TRUE(std::filesystem::exists(platform::libraryFolder() / "tevlib.conf"));
}

}  // namespace
