// What processes that died left beside the helper documents is swept away;
// everything else in the temp folder stays.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <set>
#include <string>

#include "storage/voru_document_file.h"
#include "support/test_root.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The age is taken off the current time when the file is set up, and the last field says whether
// the sweep is expected to delete it.
struct LeftFile {
    const char* name;
    const char* content;
    std::chrono::minutes age;
    bool removed;
};

class HelperDocumentSweep : public testsupport::HermeticTest {};

TEST_F(HelperDocumentSweep, AbandonedPartsAndOldDocumentsGoEverythingElseStays) {
    // Part files named by a UUID go by name and age, whatever they contain: gone at 2 minutes,
    // kept at 0. Finished documents need a UUID name, with or without braces, the <VORUInfo> start
    // and enough age: gone at 11 minutes, kept at 5. A file that misses one of these signs stays
    // even at 11 minutes.
    const LeftFile files[] = {
        {".4b1f0c5e-8e0d-4c1a-9a43-3f5f2b9c6d11.part", "<VORUInfo>", 2min, true},
        {".Kesta User Info.6f0e1d2c-3b4a-4958-8a7b-6c5d4e3f2a10.part", "x", 2min, true},
        {".5c2e1d4f-9f1e-4d2b-8b54-4a6a3cad7e22.part", "<VORUInfo>", 0min, false},
        {"0f9e8d7c-6b5a-4c3d-9e2f-1a0b9c8d7e6f", "<VORUInfo>\n    <mode>signout</mode>", 11min, true},
        {"{1A2B3C4D-5E6F-4A1B-8C2D-3E4F5A6B7C8D}", "<VORUInfo><source>legacy</source>", 11min, true},
        {"a1b2c3d4-e5f6-4a1b-8c2d-3e4f5a6b7c8d", "<VORUInfo>\n    <mode>signout</mode>", 5min, false},
        {"b1b2c3d4-e5f6-4a1b-8c2d-3e4f5a6b7c8d", "someone else's file", 11min, false},
        {"notes.txt", "<VORUInfo>", 11min, false},
        {".notes.part", "x", 11min, false},
        {"Zolan.log", "", 11min, false},
    };
    const fs::path temp = root_.temp();
    for (const LeftFile& f : files) {
        testsupport::writeFile(temp / f.name, f.content);
        // The time is set after the content, since writing the file would make it new again.
        fs::last_write_time(temp / f.name, fs::file_time_type::clock::now() - f.age);
    }
    // A link named like an old document is not followed, nor removed.
    const fs::path elsewhere = root_.path() / "elsewhere";
    // The target has the content and age of an abandoned document, so a sweep that followed the
    // link would take it for one.
    testsupport::writeFile(elsewhere, "<VORUInfo>");
    fs::last_write_time(elsewhere, fs::file_time_type::clock::now() - 11min);
    const fs::path link = temp / "c1b2c3d4-e5f6-4a1b-8c2d-3e4f5a6b7c8d";
    fs::create_symlink(elsewhere, link);

    kesta::vor::internal::RemoveAbandonedHelperFiles(temp);

    for (const LeftFile& f : files) EXPECT_EQ(fs::exists(temp / f.name), !f.removed) << f.name;
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_TRUE(fs::exists(elsewhere));
}

}  // namespace
