// The C check as CTest runs it: it opens a session, and whatever the library
// keeps for it stays in a root of its own, not in the folders of whoever runs it.
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "support/child_process.h"
#include "support/test_root.h"

namespace {

namespace fs = std::filesystem;

std::vector<std::string> cApiCheckCommand() {
    std::vector<std::string> parts;
    std::istringstream joined(C_API_CHECK_COMMAND);
    for (std::string part; std::getline(joined, part, '|');) parts.push_back(part);
    return parts;
}

std::vector<std::string> entriesBelow(const fs::path& folder) {
    std::vector<std::string> found;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) found.push_back(entry.path().string());
    return found;
}

class CApiCheck : public testsupport::HermeticTest {};

TEST_F(CApiCheck, RunsUnderARootOfItsOwnAndLeavesTheCallersFoldersEmpty) {
    auto command = cApiCheckCommand();
    ASSERT_GE(command.size(), 2u);
    const std::string program = command.front();
    command.erase(command.begin());
    ASSERT_EQ(testsupport::waitExit(testsupport::spawnProgram(program.c_str(), command)), 0);
    // The caller's temp, home, data, config, runtime and machine folders, as
    // the test root set them.
    for (const char* folder : {"tmp", "home", "data", "config", "runtime", "machine"})
        EXPECT_EQ(entriesBelow(root_.path() / folder), std::vector<std::string>{}) << folder;
}

}  // namespace
