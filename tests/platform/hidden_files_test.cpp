/*
 * Hides files by listing their names in the .hidden file of their own folder, then asks for the
 * state again.
 */
#include <gtest/gtest.h>

#include "platform/hidden_files.h"
#include "support/test_root.h"

namespace {

class PlatformHiddenFiles : public testsupport::HermeticTest {};

TEST_F(PlatformHiddenFiles, MarksAFileInItsFoldersList) {
    const auto dir = root_.path() / "data" / "KESTA";
    testsupport::writeFile(dir / "Kesta User Info", "x");
    testsupport::writeFile(dir / ".hidden", "other");  // a list without its last line feed
    EXPECT_FALSE(platform::isHidden(dir / "Kesta User Info"));
    EXPECT_TRUE(platform::setHidden(dir / "Kesta User Info"));
    EXPECT_TRUE(platform::setHidden(dir / "Kesta User Info"));  // once only
    EXPECT_TRUE(platform::isHidden(dir / "Kesta User Info"));
    // The missing line feed has to be added first, or the two names would run together as one. The
    // second setHidden succeeded without a second entry.
    EXPECT_EQ(testsupport::readFile(dir / ".hidden"), "other\nKesta User Info\n");
    // Hidden by its leading dot alone: it is not in the list and was never created.
    EXPECT_TRUE(platform::isHidden(dir / ".dotfile"));
}

TEST_F(PlatformHiddenFiles, AMissingFileChangesNothing) {
    EXPECT_FALSE(platform::setHidden(root_.temp() / "missing"));
    EXPECT_FALSE(std::filesystem::exists(root_.temp() / ".hidden"));
}

}  // namespace
