/*
 * Tests starting a program without waiting for it, using a probe script that records how it was
 * called and leaves a second file when it ends. One test follows a successful start from launch to
 * clean-up; the other checks that a bad program or folder is reported at once. Both compare open
 * descriptors before and after and look for uncollected child processes.
 */
#include <gtest/gtest.h>

#include <chrono>

#include "platform/errors.h"
#include "platform/process_launch.h"
#include "support/launch_probe.h"
#include "support/process_resources.h"
#include "support/test_root.h"

namespace {

using namespace std::chrono_literals;

class PlatformProcessLaunch : public testsupport::HermeticTest {};

TEST_F(PlatformProcessLaunch, StartsWithItsOwnPathFirstAndDoesNotWait) {
    testsupport::LaunchProbe probe(root_.path());
    const auto work = root_.path() / "work folder";
    std::filesystem::create_directories(work);
    const std::size_t fdsBefore = testsupport::openDescriptors();

    auto start = std::chrono::steady_clock::now();
    // A blank inside an argument and an empty argument both have to arrive as they are, which
    // would fail if the command were joined into one line and split again.
    ASSERT_TRUE(platform::launchDetached(probe.script, {"--updateidentity", "two words", ""}, work));
    EXPECT_LT(std::chrono::steady_clock::now() - start, 1500ms);
    EXPECT_FALSE(std::filesystem::exists(probe.done));  // still sleeping: nobody waited

    ASSERT_TRUE(probe.waitFor(probe.record));
    // The lines are the script's own path, its arguments and its working folder. The brackets make
    // the empty argument visible, as [].
    EXPECT_EQ(probe.recordedLines(),
              (std::vector<std::string>{probe.script.string(), "[--updateidentity]", "[two words]", "[]", work.string()}));

    // Once it ends nothing of it stays: no uncollected child, no descriptor.
    ASSERT_TRUE(probe.waitFor(probe.done));
    // The child may be collected a little after it writes its last file, so this polls for up to
    // five seconds.
    auto until = std::chrono::steady_clock::now() + 5s;
    while (testsupport::zombieChildren() > 0 && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(20ms);
    EXPECT_EQ(testsupport::zombieChildren(), 0);
    EXPECT_EQ(testsupport::openDescriptors(), fdsBefore);
}

TEST_F(PlatformProcessLaunch, AMissingProgramOrFolderIsAFailure) {
    const std::size_t fdsBefore = testsupport::openDescriptors();
    EXPECT_FALSE(platform::launchDetached(root_.path() / "no-such-program", {}));
    EXPECT_EQ(platform::lastError(), platform::kErrorFileNotFound);
    testsupport::LaunchProbe probe(root_.path(), 0);
    // The program exists here, so only the missing working folder can be the reason for the
    // failure.
    EXPECT_FALSE(platform::launchDetached(probe.script, {}, root_.path() / "no-such-folder"));
    EXPECT_FALSE(platform::launchDetached({}, {}));
    EXPECT_EQ(testsupport::openDescriptors(), fdsBefore);
    EXPECT_EQ(testsupport::zombieChildren(), 0);
}

}  // namespace
