// Fixture of the legacy utility tests. They read the facade's log, which lives
// in the process-wide root, so instead of a root of their own they get a fresh
// folder below the process's temp folder.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "logging/legacy_logger.h"
#include "platform/guid.h"
#include "platform/paths.h"
#include "platform/text.h"

namespace testsupport {

class LegacyUtilFixture : public ::testing::Test {
protected:
    void SetUp() override {
        Logger::getInstance().initialize();
        auto guid = platform::newGuid();
        ASSERT_TRUE(guid);
        folder_ = platform::tempFolder() / ("legacy-" + *platform::wideToUtf8(platform::guidToRegistryString(*guid)));
        std::filesystem::create_directories(folder_);
    }
    void TearDown() override {
        std::error_code ec;
        std::filesystem::remove_all(folder_, ec);
    }
    static std::wstring wide(const std::filesystem::path& p) { return *platform::utf8ToWide(p.string()); }

    std::filesystem::path folder_;
};

}  // namespace testsupport
