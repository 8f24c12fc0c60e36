// A fresh temporary root for one test: every folder the library uses is
// relocated below it through the environment, and removed afterwards.
#pragma once

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "support/private_root.h"

namespace testsupport {

class TestRoot {
public:
    TestRoot();
    ~TestRoot();
    TestRoot(const TestRoot&) = delete;
    TestRoot& operator=(const TestRoot&) = delete;

    const std::filesystem::path& path() const { return root_.path(); }
    std::filesystem::path temp() const { return root_.temp(); }
    // The copy of the shipped settings that TEVLIB_SETTINGS_FILE names.
    std::filesystem::path settingsFile() const { return root_.path() / "lib" / "tevlib.conf"; }

private:
    PrivateRoot root_;
};

// Base fixture: each test gets its own root.
class HermeticTest : public ::testing::Test {
protected:
    TestRoot root_;
};

std::string readFile(const std::filesystem::path& p);
void writeFile(const std::filesystem::path& p, const std::string& bytes);

}  // namespace testsupport
