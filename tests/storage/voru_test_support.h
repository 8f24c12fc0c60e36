// Shared pieces of the companion helper tests: a fresh root with the helper
// stand-in installed where the library looks for it, the record the stand-in
// leaves, and the two log files of the process.
#pragma once

#include <gtest/gtest.h>

#include <sys/inotify.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "logging/legacy_logger.h"
#include "platform/paths.h"
#include "platform/text.h"
#include "support/log_reader.h"
#include "support/made_group.h"
#include "support/test_root.h"
#include "support/trusted_tree.h"
#include "support/unique_fd.h"

namespace vorutest {

namespace fs = std::filesystem;

inline constexpr char kHelperName[] = "kesta_licensing_helper.exe";

struct HelperRecord {
    std::vector<std::string> args;
    std::string cwd;
    std::string document;
};

inline fs::path kestaFolder() { return platform::commonProgramFilesX86Folder() / "Kesta"; }
inline fs::path wqnFolder() { return kestaFolder() / "Kesta Desktop Common" / "WQN"; }
inline fs::path r3Folder() { return kestaFolder() / "EMRA" / "Zolan" / "R3"; }

// The stand-in copied into `folder` under the helper's name.
inline fs::path installHelper(const fs::path& folder) {
    fs::create_directories(folder);
    const fs::path helper = folder / kHelperName;
    fs::copy_file(VORU_HELPER_STAND_IN_PATH, helper, fs::copy_options::overwrite_existing);
    fs::permissions(helper, fs::perms::owner_all);
    return helper;
}

// Ways an installed helper file could have been put there by someone else.
struct Exposure {
    const char* name;
    void (*expose)(const fs::path& file);
    // A group that holds the user alone writes no more than the user does.
    bool needsSharedGroup = false;
};

inline const Exposure kExposures[] = {
    {"the file writable by others",
     [](const fs::path& file) { fs::permissions(file, fs::perms::others_write, fs::perm_options::add); }},
    {"its folder writable by others", [](const fs::path& file) { fs::permissions(file.parent_path(), fs::perms::all); }},
    {"a folder above writable by the group",
     [](const fs::path& file) {
         fs::permissions(file.parent_path().parent_path(), fs::perms::group_write, fs::perm_options::add);
         testsupport::giveToSharedGroup(file.parent_path().parent_path());
     },
     true},
};

// The file 0755 and each folder from it up to `root` 0755, whatever the umask.
inline void installAsAdministratorWould(const fs::path& file, const fs::path& root) {
    fs::permissions(file, testsupport::kTrustedProgramMode, fs::perm_options::replace);
    testsupport::makeTrustedFolders(root, file.parent_path());
}

// The helper library stand-in `library` as an install leaves it in `folder`.
inline fs::path installHelperLibrary(const fs::path& folder, const fs::path& library = TEVHELPER_STAND_IN_PATH) {
    return testsupport::installTrusted(platform::commonProgramFilesX86Folder(), library,
                                       folder / "x64" / "tevhelper.dll", testsupport::kTrustedProgramMode);
}

inline fs::path recordOf(const fs::path& helper) { return fs::path(helper.string() + ".record"); }

// The helper runs on its own: poll for its record within a bounded wait.
inline std::optional<HelperRecord> waitForRecord(const fs::path& helper,
                                                 std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    const fs::path record = recordOf(helper);
    const auto until = std::chrono::steady_clock::now() + limit;
    while (!fs::exists(record)) {
        if (std::chrono::steady_clock::now() > until) return std::nullopt;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    const std::string text = testsupport::readFile(record);
    HelperRecord out;
    std::size_t pos = 0;
    while (pos < text.size()) {
        if (text.compare(pos, 4, "doc=") == 0) {
            out.document = text.substr(pos + 4);
            break;
        }
        const std::size_t end = text.find('\n', pos);
        const std::string line = text.substr(pos, end - pos);
        if (line.rfind("arg=", 0) == 0) out.args.push_back(line.substr(4));
        if (line.rfind("cwd=", 0) == 0) out.cwd = line.substr(4);
        if (end == std::string::npos) break;
        pos = end + 1;
    }
    return out;
}

// No helper start is awaited by the library, so "not started" can only be
// told after a while.
inline bool staysUnstarted(const fs::path& helper) {
    return !waitForRecord(helper, std::chrono::milliseconds(400)).has_value();
}

// The names of the files made in `folder`, or renamed into it, from the moment
// the watch is made: what was written there even if removed again.
class CreatedFiles {
public:
    explicit CreatedFiles(const fs::path& folder) : fd_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
        EXPECT_TRUE(fd_ && ::inotify_add_watch(fd_.get(), folder.c_str(), IN_CREATE | IN_MOVED_TO) >= 0) << folder;
    }
    std::vector<std::string> names() {
        alignas(inotify_event) char buffer[4096];
        ssize_t got;
        while ((got = ::read(fd_.get(), buffer, sizeof buffer)) > 0)
            for (ssize_t at = 0; at < got;) {
                const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
                if (event->len > 0) names_.emplace_back(event->name);
                at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            }
        return names_;
    }

private:
    testsupport::UniqueFd fd_;
    std::vector<std::string> names_;
};

inline std::vector<fs::path> filesIn(const fs::path& folder) {
    std::vector<fs::path> files;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(folder, ec))
        if (entry.is_regular_file()) files.push_back(entry.path());
    return files;
}

// Every file below `folder` with its bytes.
inline std::map<std::string, std::string> snapshot(const fs::path& folder) {
    std::map<std::string, std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(folder))
        if (entry.is_regular_file())
            files[fs::relative(entry.path(), folder).string()] = testsupport::readFile(entry.path());
    return files;
}

inline fs::perms permissionsOf(const fs::path& p) { return fs::status(p).permissions() & fs::perms::all; }

// Each test runs in a fresh root; both log files stay in the process's root,
// so their places are taken before the root moves the temp folder.
class VoruFixture : public ::testing::Test {
protected:
    void SetUp() override { Logger::getInstance().initialize(); }

    // Messages the current generation logged since the test began.
    std::string newVorLog() const {
        const std::string all = testsupport::readFile(vorLog_);
        return vorLogStart_ <= all.size() ? all.substr(vorLogStart_) : all;
    }
    std::string newLegacyLog() const {
        std::string all;
        for (const auto& m : legacyLog_.newMessages()) all += m + "\n";
        return all;
    }

    const fs::path processTemp_ = platform::tempFolder();
    const fs::path vorLog_ = processTemp_ / "VORClient_default.log";
    const std::uintmax_t vorLogStart_ = fs::exists(vorLog_) ? fs::file_size(vorLog_) : 0;
    const testsupport::LogCursor legacyLog_{processTemp_ / "Zolan.log"};
    testsupport::TestRoot root_;
};

}  // namespace vorutest
