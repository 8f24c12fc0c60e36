#include <gtest/gtest.h>

#include <filesystem>

#include "platform/module.h"

namespace {

// The test program links the library's code, so the folder is the program's.
TEST(PlatformLibraryFolder, IsTheFolderOfTheFileHoldingTheCode) {
    EXPECT_EQ(platform::libraryFolder(), std::filesystem::read_symlink("/proc/self/exe").parent_path());
    EXPECT_TRUE(std::filesystem::exists(platform::libraryFolder() / "tevlib.conf"));
}

// The build's copy of the settings is 0644 whatever the umask left on the
// checkout's file: one its group may write would not be used.
TEST(PlatformLibraryFolder, TheBuildsSettingsCopyIsWritableByItsOwnerOnly) {
    namespace fs = std::filesystem;
    const fs::perms mode = fs::status(platform::libraryFolder() / "tevlib.conf").permissions();
    EXPECT_EQ(mode, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read);
}

}  // namespace
