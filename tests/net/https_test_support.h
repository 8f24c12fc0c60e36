// Shared set-up of the transport tests: a fresh root, the legacy log read
// from the process's temp folder (where the facade writes), no proxy from
// the environment of whoever runs the tests, and the HTTPS stand-in, routed
// ahead of whatever routes the process has.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "logging/legacy_logger.h"
#include "platform/clock.h"
#include "platform/paths.h"
#include "platform/text.h"
#include "support/https_stand_in.h"
#include "support/log_reader.h"
#include "support/scoped_env.h"
#include "support/test_root.h"

namespace nettest {

namespace fs = std::filesystem;

inline bool initializeLegacyLog() {
    Logger::getInstance().initialize();
    return true;
}

class TransportTest : public ::testing::Test {
protected:
    TransportTest() {
        for (const char* name : {"https_proxy", "HTTPS_PROXY", "http_proxy", "HTTP_PROXY", "all_proxy", "ALL_PROXY",
                                 "no_proxy", "NO_PROXY", "TEVLIB_HTTPS_CA_FILE"})
            env_.unset(name);
    }
    // Lines of a level switched on by its marker file ("Zolan.debug",
    // "Zolan.trace"), looked for in the test's temp folder.
    void enableLevel(const char* marker) {
        testsupport::writeFile(platform::tempFolder() / marker, "");
        Logger::getInstance().initialize();
    }
    std::vector<std::string> messages(const std::string& level = "") const { return log_.newMessages(level); }
    bool logged(const std::string& message) const {
        const auto all = messages();
        return std::find(all.begin(), all.end(), message) != all.end();
    }
    bool anyLineContains(const std::string& text) const {
        for (const auto& m : messages())
            if (m.find(text) != std::string::npos) return true;
        return false;
    }
    // The whole log of this test process as text, lines of several rows included.
    std::string logText() const {
        const std::string bytes = testsupport::readFile(processTemp_ / "Zolan.log");
        return platform::wideToUtf8Lenient(platform::utf16leToWide(bytes.substr(bytes.size() % 2)).value_or(L""));
    }
    testsupport::HttpsStandIn& standIn() {
        if (!standIn_) {
            standIn_ = std::make_unique<testsupport::HttpsStandIn>(root_.path() / "stand-in");
            standIn_->setClock(&platform::unixTimeMillis);  // the clock a test may have stopped
            standIn_->routeLibraryHere(env_);
        }
        return *standIn_;
    }

    const fs::path processTemp_ = platform::tempFolder();
    const bool logReady_ = initializeLegacyLog();
    const testsupport::LogCursor log_{processTemp_ / "Zolan.log"};
    testsupport::TestRoot root_;
    testsupport::ScopedEnv env_;
    std::unique_ptr<testsupport::HttpsStandIn> standIn_;
};

}  // namespace nettest
