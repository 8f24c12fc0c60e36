// A fresh temporary root for one test: every folder the library uses is
// relocated below it through the environment, and removed afterwards.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>

#include <gtest/gtest.h>

namespace testsupport {

class TestRoot {
public:
    TestRoot();
    ~TestRoot();
    TestRoot(const TestRoot&) = delete;
    TestRoot& operator=(const TestRoot&) = delete;

    const std::filesystem::path& path() const { return root_; }
    std::filesystem::path temp() const { return root_ / "tmp"; }

private:
    void setEnv(const char* name, const std::string& value);
    std::filesystem::path root_;
    std::map<std::string, std::optional<std::string>> saved_;
};

// Base fixture: each test gets its own root.
class HermeticTest : public ::testing::Test {
protected:
    TestRoot root_;
};

std::string readFile(const std::filesystem::path& p);
void writeFile(const std::filesystem::path& p, const std::string& bytes);

}  // namespace testsupport
