/*
 * Exercises the sealing of short texts under a per-user key file and their opening again. Apart
 * from the last test, the tests seal something first, which also creates the key file, and then
 * change the entropy, the blob, or the key file's mode, bytes or place. A blob depends on both its
 * entropy and the key bytes, so a change of either shows as an empty result. The later tests pin
 * down when a key already held by the process is checked against the file again, and how
 * UserKeyScope holds that check off.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/errors.h"
#include "support/file_open_counter.h"
#include "platform/user_protection.h"
#include "support/process_resources.h"
#include "support/scoped_env.h"
#include "support/test_root.h"

namespace {

namespace fs = std::filesystem;

class PlatformUserProtection : public testsupport::HermeticTest {};

TEST_F(PlatformUserProtection, RoundTripsWithTheSameEntropy) {
    auto blob = platform::protectForUser("principal id", "device-id-entropy");
    ASSERT_TRUE(blob);
    EXPECT_EQ(blob->find("principal id"), std::string::npos);
    EXPECT_EQ(platform::unprotectForUser(*blob, "device-id-entropy"), "principal id");
    // A fresh nonce each time.
    EXPECT_NE(platform::protectForUser("principal id", "device-id-entropy"), blob);
}

TEST_F(PlatformUserProtection, KeyFileIsPrivateToItsOwner) {
    ASSERT_TRUE(platform::protectForUser("data", "e"));
    const fs::path key = platform::userProtectionKeyFile();
    EXPECT_EQ(key, root_.path() / "data" / "tevlib" / "user.key");
    EXPECT_EQ(fs::file_size(key), 32u);
    // The mask drops set-id and sticky bits, which a folder may inherit and which say nothing
    // about who can read. What must remain is 0600 for the file and 0700 for its folder.
    EXPECT_EQ(fs::status(key).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(fs::status(key.parent_path()).permissions() & fs::perms::all, fs::perms::owner_all);
    // Only the key: no temporary file stays behind.
    EXPECT_EQ(std::distance(fs::directory_iterator(key.parent_path()), fs::directory_iterator()), 1);
}

TEST_F(PlatformUserProtection, WrongEntropyOrAnotherUsersKeyFails) {
    auto blob = platform::protectForUser("data", "right");
    ASSERT_TRUE(blob);
    EXPECT_FALSE(platform::unprotectForUser(*blob, "wrong"));
    // Empty entropy is a value like another, not a way to skip the check.
    EXPECT_FALSE(platform::unprotectForUser(*blob, ""));
    {
        testsupport::ScopedEnv env;
        env.set("XDG_DATA_HOME", (root_.path() / "other-user").string());
        EXPECT_FALSE(platform::unprotectForUser(*blob, "right"));
    }
    // The variable is back at its old value here, so a key kept by the process has to belong to
    // its path: the one met under the other folder must not replace it.
    EXPECT_EQ(platform::unprotectForUser(*blob, "right"), "data");
}

TEST_F(PlatformUserProtection, TamperedBlobFails) {
    auto blob = platform::protectForUser("some protected data", "e");
    ASSERT_TRUE(blob);
    // Format byte, nonce, body and tag.
    for (std::size_t at : {std::size_t{0}, std::size_t{5}, std::size_t{20}, blob->size() - 1}) {
        // A fresh copy in each round keeps the damage to one byte, and flipping a bit guarantees
        // that the byte differs from what it was.
        std::string bad = *blob;
        bad[at] = static_cast<char>(bad[at] ^ 0x01);
        EXPECT_FALSE(platform::unprotectForUser(bad, "e")) << at;
    }
    EXPECT_FALSE(platform::unprotectForUser(blob->substr(0, blob->size() - 1), "e"));
    EXPECT_FALSE(platform::unprotectForUser("", "e"));
}

TEST_F(PlatformUserProtection, RefusesAKeyOthersCanRead) {
    ASSERT_TRUE(platform::protectForUser("data", "e"));
    // The process has already used this key, so the refusal shows that the mode is looked at on
    // later uses too, not just when the key is first read.
    fs::permissions(platform::userProtectionKeyFile(), fs::perms::group_read, fs::perm_options::add);
    EXPECT_FALSE(platform::protectForUser("data", "e"));
    EXPECT_EQ(platform::lastError(), platform::kErrorAccessDenied);
}

TEST_F(PlatformUserProtection, TheKeyFileIsReadOncePerProcess) {
    auto blob = platform::protectForUser("data", "e");
    ASSERT_TRUE(blob);
    // Counting starts after the first sealing, which had to make or read the key; from here on the
    // expected number is 0, not 1.
    testsupport::FileOpenCounter keyOpens(platform::userProtectionKeyFile());
    for (int i = 0; i < 3; ++i) {
        EXPECT_TRUE(platform::protectForUser("data", "e"));
        EXPECT_EQ(keyOpens.opens(), 0) << i;
        EXPECT_EQ(platform::unprotectForUser(*blob, "e"), "data");
        EXPECT_EQ(keyOpens.opens(), 0) << i;
    }
}

TEST_F(PlatformUserProtection, AKeyFileReplacedOrRemovedIsNoticedAtTheNextUse) {
    auto blob = platform::protectForUser("data", "e");
    ASSERT_TRUE(blob);
    const fs::path key = platform::userProtectionKeyFile();
    const std::string first = testsupport::readFile(key);
    // Another process replaces the key: blobs sealed under the old one no longer open.
    const fs::path replacement = key.parent_path() / "replacement";
    // The replacement has the length of a real key, 32 bytes, so the old blob fails because the
    // key differs and not because the file is malformed.
    testsupport::writeFile(replacement, std::string(32, 'k'));
    // The mode is set before the rename, since a key that others can read is refused. The rename
    // then swaps the file in one step, so the path is never empty or half written.
    fs::permissions(replacement, fs::perms::owner_read | fs::perms::owner_write, fs::perm_options::replace);
    fs::rename(replacement, key);
    EXPECT_FALSE(platform::unprotectForUser(*blob, "e"));
    auto underReplacement = platform::protectForUser("data", "e");
    ASSERT_TRUE(underReplacement);
    // Removed: a new key is made, as on first use.
    fs::remove(key);
    // Opening alone makes the new key: no call to protectForUser stands between the removal and
    // the check that the file exists.
    EXPECT_FALSE(platform::unprotectForUser(*underReplacement, "e"));
    EXPECT_TRUE(fs::exists(key));
    EXPECT_NE(testsupport::readFile(key), first);
    // The old key back in place opens what it sealed again.
    testsupport::writeFile(replacement, first);
    fs::permissions(replacement, fs::perms::owner_read | fs::perms::owner_write, fs::perm_options::replace);
    fs::rename(replacement, key);
    EXPECT_EQ(platform::unprotectForUser(*blob, "e"), "data");
}

// The blobs of one store transaction are sealed under one look at the key file.
TEST_F(PlatformUserProtection, InsideAScopeTheKeyFileIsLookedAtOnce) {
    auto blob = platform::protectForUser("data", "e");
    ASSERT_TRUE(blob);
    const fs::path key = platform::userProtectionKeyFile();
    const fs::path replacement = key.parent_path() / "replacement";
    // Declared outside the block because the blob must outlive the scope it was sealed in.
    std::optional<std::string> sealedInScope;
    {
        platform::UserKeyScope outer;
        EXPECT_EQ(platform::unprotectForUser(*blob, "e"), "data");
        testsupport::writeFile(replacement, std::string(32, 'k'));
        fs::permissions(replacement, fs::perms::owner_read | fs::perms::owner_write, fs::perm_options::replace);
        fs::rename(replacement, key);
        {
            platform::UserKeyScope inner;
            EXPECT_EQ(platform::unprotectForUser(*blob, "e"), "data");
        }
        // The inner scope has ended, but the outer one still holds the old key. If the inner end
        // released it, this blob would be sealed under the replacement and would open after the
        // outer scope.
        sealedInScope = platform::protectForUser("more", "e");
        EXPECT_EQ(platform::unprotectForUser(*sealedInScope, "e"), "more");
    }
    // After the outermost scope the replaced key is noticed.
    EXPECT_FALSE(platform::unprotectForUser(*blob, "e"));
    EXPECT_FALSE(platform::unprotectForUser(*sealedInScope, "e"));
    {
        // A new outermost scope takes its own look at the file instead of going on with the key of
        // the scope before it.
        platform::UserKeyScope next;
        EXPECT_FALSE(platform::unprotectForUser(*blob, "e"));
    }
}

// Another thread takes a replaced key file into the process's kept key while a
// scope seals the parts of one record: every part still opens with one key,
// the one the scope began with.
TEST_F(PlatformUserProtection, AScopeSealsEveryPartUnderItsKeyWhileAnotherThreadTakesANewOne) {
    ASSERT_TRUE(platform::protectForUser("data", "e"));
    const fs::path key = platform::userProtectionKeyFile();
    const std::string first = testsupport::readFile(key);
    const auto replaceKey = [&](const std::string& bytes) {
        const fs::path replacement = key.parent_path() / "replacement";
        testsupport::writeFile(replacement, bytes);
        fs::permissions(replacement, fs::perms::owner_read | fs::perms::owner_write, fs::perm_options::replace);
        fs::rename(replacement, key);
    };
    const auto entropy = [](int part) { return "record(Part" + std::to_string(part) + ")"; };
    std::vector<std::string> parts;
    {
        platform::UserKeyScope scope;
        auto part = platform::protectForUser("part 1", entropy(1));
        ASSERT_TRUE(part);
        parts.push_back(*part);
        replaceKey(std::string(32, 'k'));
        // Joined at once, so the other thread has met the new key before part 2 is sealed and the
        // order is the same in each run.
        std::thread([] { EXPECT_TRUE(platform::protectForUser("other", "e")); }).join();
        for (int i = 2; i <= 3; ++i) {
            part = platform::protectForUser("part " + std::to_string(i), entropy(i));
            ASSERT_TRUE(part);
            parts.push_back(*part);
        }
    }
    // The file now holds the replacement, so a part that opened here would have been sealed under
    // the wrong key. The loop after the first key's return proves the opposite side.
    for (int i = 1; i <= 3; ++i) EXPECT_FALSE(platform::unprotectForUser(parts[i - 1], entropy(i))) << i;
    replaceKey(first);
    for (int i = 1; i <= 3; ++i)
        EXPECT_EQ(platform::unprotectForUser(parts[i - 1], entropy(i)), "part " + std::to_string(i)) << i;
}

TEST_F(PlatformUserProtection, FailsWhenNoKeyFolderCanBeMade) {
    testsupport::writeFile(root_.path() / "data" / "tevlib", "a file where the folder belongs");
    // Taken before the failing call, so that a descriptor left open on the error path shows as a
    // higher count.
    const std::size_t fdsBefore = testsupport::openDescriptors();
    EXPECT_FALSE(platform::protectForUser("data", "e"));
    EXPECT_EQ(testsupport::openDescriptors(), fdsBefore);
}

}  // namespace
