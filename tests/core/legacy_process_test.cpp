/*
 * Starts a shell script through `utilLaunchProcess` and compares what the script saw, its own
 * path, its arguments and its working folder, with what was asked for. The script and the test
 * meet at a file in the fixture's folder: the script renames it into place when complete, and the
 * test polls for that name.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "core/legacy_process.h"
#include "core/legacy_utilities_fixture.h"
#include "support/log_reader.h"
#include "support/test_root.h"

namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;

class LegacyUtilLaunch : public testsupport::LegacyUtilFixture {
protected:
    void SetUp() override {
        // The base fixture creates `folder_`, from which the paths below are built, so it has to
        // run first.
        LegacyUtilFixture::SetUp();
        // The space in the folder name shows that the program path is not split into words.
        script_ = folder_ / "helper dir" / "helper.sh";
        output_ = folder_ / "argv.txt";
        fs::create_directories(script_.parent_path());
        // One line per argv entry, then the working folder; moved into place
        // whole so the test never reads half a file.
        testsupport::writeFile(script_, "#!/bin/sh\n"
                                        "{ printf '%s\\n' \"$0\"; for a in \"$@\"; do printf '%s\\n' \"$a\"; done; pwd; }"
                                        " > '" + output_.string() + ".part'\n"
                                        "mv '" + output_.string() + ".part' '" + output_.string() + "'\n");
        // Adds the execute permission, without which the script could not be started.
        fs::permissions(script_, fs::perms::owner_all);
    }

    std::vector<std::string> waitForOutput() {
        // The script may still be running when the launch returns, so this waits up to about five
        // seconds, 500 rounds of 10 ms.
        for (int i = 0; i < 500 && !fs::exists(output_); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        std::vector<std::string> lines;
        std::string text = testsupport::readFile(output_);
        // Takes the text before each newline. An empty argument would still count as an empty
        // line, while text after the last newline is dropped.
        for (std::size_t pos = 0, end; (end = text.find('\n', pos)) != std::string::npos; pos = end + 1)
            lines.push_back(text.substr(pos, end - pos));
        return lines;
    }

    fs::path script_, output_;
};

TEST_F(LegacyUtilLaunch, ArgumentsArriveAfterTheProgramsOwnPath) {
    testsupport::LogCursor log;
    // The second argument holds a space and braces and must stay one entry; the third must arrive
    // as the two UTF-8 bytes C3 A9.
    ASSERT_TRUE(utilLaunchProcess(wide(script_), {L"--signout", L"--filepath=/a b/{X}", L"\u00e9"}));
    EXPECT_THAT(waitForOutput(), ElementsAre(script_.string(), "--signout", "--filepath=/a b/{X}", "\xC3\xA9",
                                             script_.parent_path().string()));
    EXPECT_THAT(log.newMessages("INFO"),
                ElementsAre("Path to Process :" + script_.string() + " Process Directory :" +
                                script_.parent_path().string() +
                                " arguments being passed :--signout --filepath=/a b/{X} \xC3\xA9 ",
                            "Success in CreateProcess"));
}

TEST_F(LegacyUtilLaunch, ALeadingCopyOfTheProgramPathIsNotPassedTwice) {
    // Callers may put the program path first, as in a full argv. Passed on as it is, it would show
    // up as an extra line after the script's own path.
    ASSERT_TRUE(utilLaunchProcess(wide(script_), {wide(script_), L"--updateidentity"}));
    EXPECT_THAT(waitForOutput(), ElementsAre(script_.string(), "--updateidentity", script_.parent_path().string()));
}

TEST_F(LegacyUtilLaunch, AMissingProgramIsAFailure) {
    testsupport::LogCursor log;
    // The failed start has to reach the caller as the return value; reporting success once a child
    // process exists would not be enough.
    EXPECT_FALSE(utilLaunchProcess(wide(folder_ / "absent.sh"), {L"--signout"}));
    EXPECT_THAT(log.newMessages("ERROR"), ElementsAre("CreateProcess failed (2). "));
}

}  // namespace
