// Inputs read from the machine root (the environment override and the
// machine-wide store with its identity-mode flag) are used only where nobody
// but an administrator or the user could have written them.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/environment.h"
#include "core/user_identity_mode.h"
#include "logging/legacy_logger.h"
#include "platform/key_value_store.h"
#include "platform/paths.h"
#include "support/log_reader.h"
#include "support/scoped_env.h"
#include "support/test_root.h"

namespace {

namespace fs = std::filesystem;
using namespace kesta::vor::internal;
using ::testing::Contains;
using ::testing::HasSubstr;

constexpr fs::perms k0755 = fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                            fs::perms::others_read | fs::perms::others_exec;

// The legacy log stays in the process's root; its place is taken before the
// test's root moves the temp folder.
class MachineInputs : public ::testing::Test {
protected:
    MachineInputs() { Logger::getInstance().initialize(); }
    const fs::path legacyLog_ = platform::tempFolder() / "Zolan.log";
    testsupport::TestRoot root_;
    testsupport::ScopedEnv env_;
};

TEST_F(MachineInputs, AMachineRootOthersCanWriteIsNotRead) {
    const fs::path shared = root_.path() / "shared";
    const fs::path machine = shared / "machine";
    env_.set("TEVLIB_MACHINE_ROOT", machine.string());
    const fs::path override = platform::commonProgramFilesX86Folder() / "Kesta" / "VOR_ENVIRONMENT";
    fs::create_directories(override.parent_path());
    testsupport::writeFile(override, "STAGE\n");
    {
        auto store = platform::KeyValueStore::open(platform::machineKeyValueStorePath(), platform::KeyValueAccess::readWrite);
        ASSERT_TRUE(store);
        ASSERT_EQ(store->writeText(kUserSpecificIdentityKey, kUserSpecificIdentityValue, "1"), platform::kErrorSuccess);
    }
    for (const auto& entry : fs::recursive_directory_iterator(shared))
        if (entry.is_directory()) fs::permissions(entry.path(), k0755);
    fs::permissions(shared, k0755);

    // Where only the user could have put them, both are read.
    Environment environment = kEnvironmentProduction;
    EXPECT_TRUE(GetEnvironment(environment));
    EXPECT_EQ(environment, kEnvironmentStaging);
    bool flag = false;
    EXPECT_EQ(ReadUserSpecificIdentityFlag(flag), 0);
    EXPECT_TRUE(flag);

    // Once others may write the folder they lie in, neither is.
    fs::permissions(shared, fs::perms::all);
    testsupport::LogCursor log(legacyLog_);
    environment = kEnvironmentProduction;
    EXPECT_FALSE(GetEnvironment(environment));
    EXPECT_EQ(environment, kEnvironmentProduction);
    EXPECT_EQ(ReadUserSpecificIdentityFlag(flag), 1);
    EXPECT_FALSE(flag);
    const auto warnings = log.newMessages("WARN");
    EXPECT_THAT(warnings, Contains(HasSubstr(override.string() + " not used: ")));
    EXPECT_THAT(warnings, Contains(HasSubstr("Machine store not used: ")));
}

}  // namespace
