/*
 * Checks how a user's value is cut into credential records of at most 1220 UTF-16 units, and how
 * those parts are replaced, read and removed as one value. The tests act through DataStorage and
 * then look at the raw records with partsOf, so a wrong part count shows even when the value reads
 * back well. Some tests arm a fault in the credential layer to stop a save or a deletion midway,
 * and both fixtures disarm faults in TearDown so that none reaches the next test.
 */
#include <gtest/gtest.h>

#include "platform/credential_store.h"
#include "platform/text.h"
#include "storage/credential_parts.h"
#include "storage/data_storage.h"
#include "storage/storage_test_support.h"
#include "support/test_root.h"

namespace {

using namespace kesta::vor::internal;
using storagetest::partsOf;
using storagetest::value;

constexpr wchar_t kTarget[] = L"Kesta Profile Info";
constexpr wchar_t kKey[] = L"User Profile";

class DataStorageUserTest : public testsupport::HermeticTest {
protected:
    void TearDown() override { storagetest::disarmFaults(); }
    // Passes no attribute list and hands the status back unchanged, so tests can check both the
    // answer and what happened to out.
    StorageResult read(std::wstring& out, const std::wstring& key = kKey) {
        return storage_->GetFromUserStorage(kTarget, key, out, nullptr);
    }
    std::unique_ptr<DataStorage> storage_ = CreateDataStorage(0);
};

TEST_F(DataStorageUserTest, SplitsAndJoinsParts) {
    struct Case {
        std::size_t length;
        std::size_t parts;
    };
    // The lengths sit on both sides of each part boundary. An empty value still takes one part,
    // which lets a read tell it from a target that was never saved.
    const Case cases[] = {{0, 1}, {1, 1}, {1220, 1}, {1221, 2}, {2440, 2}, {3000, 3}};
    for (const auto& tc : cases) {
        SCOPED_TRACE(testing::Message() << tc.length << " characters");
        const std::wstring data = value(tc.length);
        // Splitting works on UTF-16LE bytes, not on wide characters; the dereference relies on the
        // conversion succeeding, as it does for this text.
        EXPECT_EQ(SplitDataIntoParts(*platform::wideToUtf16le(data)).size(), tc.parts);
        ASSERT_EQ(storage_->SaveToUserStorage(kTarget, kKey, data, nullptr), kStorageSuccess);
        const auto parts = partsOf(kTarget);
        ASSERT_EQ(parts.size(), tc.parts);
        for (std::size_t n = 0; n < parts.size(); ++n) {
            // Parts are numbered from 1, while the vector index starts at 0.
            EXPECT_EQ(parts[n].targetName, CredentialPartTarget(kTarget, n + 1));
            EXPECT_EQ(parts[n].userName, kKey);
            // Two bytes per unit: for 3000 characters the blobs hold 2440, 2440 and 1120 bytes,
            // the last from 3000 - 2 * 1220 = 560. The subtraction cannot wrap, because the part
            // count was checked just above.
            EXPECT_EQ(parts[n].blob.size(), 2 * std::min<std::size_t>(1220, tc.length - 1220 * n));
        }
        // Starts with text in it so that the zero-length case proves the read overwrites the
        // output.
        std::wstring back = L"previous";
        EXPECT_EQ(read(back), kStorageSuccess);
        EXPECT_EQ(back, data);
    }
}

TEST_F(DataStorageUserTest, ShorterValueOverLongerReadsBackExactly) {
    struct Case {
        std::size_t before, after;
    };
    // In 2440 over 3000 the new value ends on a full part, so a leftover part 3 could pass for its
    // continuation. 1220 over 3000 leaves two parts to remove, and the last pair grows from one
    // part to three.
    const Case cases[] = {{3000, 1220}, {3000, 2440}, {3000, 1}, {2440, 0}, {1221, 1220}, {1220, 3000}};
    for (const auto& tc : cases) {
        SCOPED_TRACE(testing::Message() << tc.after << " over " << tc.before);
        ASSERT_EQ(storage_->SaveToUserStorage(kTarget, kKey, value(tc.before, L'a'), nullptr), kStorageSuccess);
        const std::wstring shorter = value(tc.after, L'A');
        ASSERT_EQ(storage_->SaveToUserStorage(kTarget, kKey, shorter, nullptr), kStorageSuccess);
        std::wstring back;
        EXPECT_EQ(read(back), kStorageSuccess);
        EXPECT_EQ(back, shorter);
        // Reading back correctly is not enough: records beyond the new last part must be gone as
        // well.
        EXPECT_EQ(partsOf(kTarget).size(), SplitDataIntoParts(*platform::wideToUtf16le(shorter)).size());
    }
}

TEST_F(DataStorageUserTest, KeyMismatchIsNotFound) {
    ASSERT_EQ(storage_->SaveToUserStorage(kTarget, L"key A", value(3000), nullptr), kStorageSuccess);
    std::wstring back = L"left over";
    EXPECT_EQ(read(back, L"key B"), kStorageNotFound);
    // A mismatch clears the output, so a caller cannot take its old contents for the stored value.
    EXPECT_TRUE(back.empty());
    EXPECT_EQ(read(back, L"key a"), kStorageNotFound);  // case counts
    // The key is stored with the parts but is not in their names, so saving under another key
    // replaces the value of the same target instead of adding a second one.
    ASSERT_EQ(storage_->SaveToUserStorage(kTarget, L"key B", L"b", nullptr), kStorageSuccess);
    EXPECT_EQ(read(back, L"key A"), kStorageNotFound);
    EXPECT_EQ(read(back, L"key B"), kStorageSuccess);
    EXPECT_EQ(back, L"b");
}

TEST_F(DataStorageUserTest, LimitsOfTargetAndKeyWriteNothing) {
    struct Case {
        std::wstring target, key;
        std::size_t length;
    };
    // A part's name may have 255 characters. The suffix takes 7 for parts 1 to 9 and 8 from part
    // 10, so a target of 248 reaches 255 with part 9 and 256 with part 10.
    const Case cases[] = {
        {std::wstring(249, L't'), kKey, 10},          // part 1 is named with 256 characters
        {std::wstring(256, L't'), kKey, 10},          // the target itself is too long
        {std::wstring(248, L't'), kKey, 10 * 1220},   // part 10 would be too long
        {L"", kKey, 10},
        {kTarget, std::wstring(514, L'k'), 10},
        {kTarget, L"", 10},
    };
    for (const auto& tc : cases) {
        SCOPED_TRACE(testing::Message() << "target " << tc.target.size() << ", key " << tc.key.size());
        EXPECT_EQ(storage_->SaveToUserStorage(tc.target, tc.key, value(tc.length), nullptr), kStorageInvalidArgument);
        if (!tc.target.empty()) {
            // With ten parts on a 248-character target, the first nine names would fit, so finding
            // none shows that the whole set is checked before the first write.
            EXPECT_TRUE(partsOf(tc.target).empty());
        }
    }
    // Nine parts fit a target of 248 characters.
    EXPECT_EQ(storage_->SaveToUserStorage(std::wstring(248, L't'), kKey, value(9 * 1220), nullptr), kStorageSuccess);

    const std::wstring longKey(514, L'k');
    std::wstring out = L"untouched";
    EXPECT_EQ(storage_->GetFromUserStorage(kTarget, longKey, out, nullptr), kStorageInvalidArgument);
    // A refused argument leaves the output alone, unlike a lookup that finds nothing, which
    // empties it.
    EXPECT_EQ(out, L"untouched");
    EXPECT_EQ(storage_->DeleteFromUserStorage(kTarget, longKey, true), kStorageInvalidArgument);
    EXPECT_EQ(storage_->GetFromUserStorage(std::wstring(256, L't'), kKey, out, nullptr), kStorageInvalidArgument);
}

TEST_F(DataStorageUserTest, FailedThirdPartLeavesEarlierValueWhole) {
    const std::wstring earlier = value(3000, L'a');
    ASSERT_EQ(storage_->SaveToUserStorage(kTarget, kKey, earlier, nullptr), kStorageSuccess);
    // Each length needs at least three parts (3, 3 and 5), so the third write is reached every
    // time, after two parts of the new value have been written.
    for (std::size_t length : {3000u, 2441u, 5000u}) {
        SCOPED_TRACE(length);
        platform::injectCredentialFault(platform::CredentialFault::write, 3);
        EXPECT_EQ(storage_->SaveToUserStorage(kTarget, kKey, value(length, L'A'), nullptr), kStorageFailure);
        std::wstring back;
        EXPECT_EQ(read(back), kStorageSuccess);
        EXPECT_EQ(back, earlier);
    }
    // A failed removal of a stale part takes the new parts back with it.
    platform::injectCredentialFault(platform::CredentialFault::remove, 1);
    // The new value takes one part where the earlier one has three, so the save must remove parts
    // 2 and 3, and the first removal is the one that fails.
    EXPECT_EQ(storage_->SaveToUserStorage(kTarget, kKey, L"short", nullptr), kStorageFailure);
    std::wstring back;
    EXPECT_EQ(read(back), kStorageSuccess);
    EXPECT_EQ(back, earlier);
}

TEST_F(DataStorageUserTest, PersistenceFollowsTheFlag) {
    struct Case {
        std::uint32_t flag;
        platform::CredentialPersistence expected;
    };
    // Only flag 1 selects enterprise persistence; the 2 shows that other nonzero flags do not.
    // Each save goes over the previous round's records, so the persistence must be rewritten too.
    const Case cases[] = {{1, platform::CredentialPersistence::enterprise},
                          {0, platform::CredentialPersistence::localMachine},
                          {2, platform::CredentialPersistence::localMachine}};
    for (const auto& tc : cases) {
        SCOPED_TRACE(tc.flag);
        ASSERT_EQ(CreateDataStorage(tc.flag)->SaveToUserStorage(kTarget, kKey, value(3000), nullptr), kStorageSuccess);
        const auto parts = partsOf(kTarget);
        ASSERT_EQ(parts.size(), 3u);
        for (const auto& p : parts) EXPECT_EQ(p.persistence, tc.expected);
    }
}

TEST_F(DataStorageUserTest, AttributesGoOnTheFirstPartWithTheWriteTime) {
    const StorageAttributes given{{L"first", L"one"}, {L"second", L""}};
    const auto before = std::chrono::system_clock::now();
    ASSERT_EQ(storage_->SaveToUserStorage(kTarget, kKey, value(3000), &given), kStorageSuccess);
    const auto parts = partsOf(kTarget);
    ASSERT_EQ(parts.size(), 3u);
    EXPECT_EQ(parts[0].attributes.size(), 2u);
    EXPECT_TRUE(parts[1].attributes.empty());
    // Stored as UTF-16 with the terminator.
    EXPECT_EQ(parts[0].attributes[0].value, std::string("o\0n\0e\0\0\0", 8));

    StorageAttributes got;
    std::wstring back;
    ASSERT_EQ(storage_->GetFromUserStorage(kTarget, kKey, back, &got), kStorageSuccess);
    // The first part holds just the two given attributes, so the third entry is added by the read,
    // from the time of writing.
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[0], given[0]);
    EXPECT_EQ(got[1], given[1]);
    EXPECT_EQ(got[2].first, L"KestaTime");
    const long long ms = std::stoll(got[2].second);
    EXPECT_EQ(ms % 1000, 0);
    const long long beforeMs =
        std::chrono::duration_cast<std::chrono::milliseconds>(before.time_since_epoch()).count();
    // The reported time is in milliseconds but falls on whole seconds, so the lower bound is
    // rounded down too: a start at 5678 ms must accept 5000.
    EXPECT_GE(ms, beforeMs / 1000 * 1000);
    EXPECT_LE(ms, beforeMs + 60000);

    // Parentheses matter here: they build 65 copies of one pair, whereas braces would be taken as
    // a list of entries.
    const StorageAttributes tooMany(65, {L"n", L"v"});
    EXPECT_EQ(storage_->SaveToUserStorage(kTarget, kKey, L"x", &tooMany), kStorageInvalidArgument);
}

TEST_F(DataStorageUserTest, DeleteRemovesEveryPart) {
    ASSERT_EQ(storage_->SaveToUserStorage(kTarget, kKey, value(3000), nullptr), kStorageSuccess);
    EXPECT_EQ(storage_->DeleteFromUserStorage(kTarget, kKey, false), kStorageSuccess);
    EXPECT_EQ(partsOf(kTarget).size(), 3u);
    // Deletion goes by the target alone and does not compare the key, while reading does.
    EXPECT_EQ(storage_->DeleteFromUserStorage(kTarget, L"any key", true), kStorageSuccess);
    EXPECT_TRUE(partsOf(kTarget).empty());
    EXPECT_EQ(storage_->DeleteFromUserStorage(kTarget, kKey, true), kStorageNotFound);
    std::wstring back = L"x";
    EXPECT_EQ(read(back), kStorageNotFound);
    EXPECT_TRUE(back.empty());
}

TEST_F(DataStorageUserTest, KeepsCharactersBeyondTheBasicPlane) {
    // Two UTF-16 units each: the part boundary may fall inside one.
    const std::wstring data = value(1219) + std::wstring(600, L'\U0001F600');
    ASSERT_EQ(storage_->SaveToUserStorage(kTarget, kKey, data, nullptr), kStorageSuccess);
    EXPECT_EQ(partsOf(kTarget).size(), 2u);
    std::wstring back;
    EXPECT_EQ(read(back), kStorageSuccess);
    EXPECT_EQ(back, data);
}

class DataStorageDeleteContainingTest : public testsupport::HermeticTest {
protected:
    void TearDown() override { storagetest::disarmFaults(); }
    std::unique_ptr<DataStorage> storage_ = CreateDataStorage(0);
};

TEST_F(DataStorageDeleteContainingTest, DeletesMatchesAndReportsFailures) {
    for (const wchar_t* t : {L"Kesta App Prefetched Info A", L"Kesta App Prefetched Info (STG) B", L"Kesta Other"})
        ASSERT_EQ(storage_->SaveToUserStorage(t, L"k", L"v", nullptr), kStorageSuccess);

    // Finding no match answers kStorageFileFailure, not kStorageNotFound as the calls for a single
    // target do.
    EXPECT_EQ(storage_->DeleteCredentialsContaining(L"nothing like it"), kStorageFileFailure);
    EXPECT_EQ(storage_->DeleteCredentialsContaining(L"kesta app"), kStorageFileFailure);  // case counts

    // The first of two deletions fails: the second still runs, and the failure is reported.
    platform::injectCredentialFault(platform::CredentialFault::remove, 1);
    EXPECT_EQ(storage_->DeleteCredentialsContaining(L"Kesta App Prefetched Info"), kStorageFailure);
    // Only the sum is checked, because which of the two records is deleted first depends on the
    // order in which they are listed.
    EXPECT_EQ(partsOf(L"Kesta App Prefetched Info A").size() + partsOf(L"Kesta App Prefetched Info (STG) B").size(),
              1u);

    EXPECT_EQ(storage_->DeleteCredentialsContaining(L"Kesta App Prefetched Info"), kStorageSuccess);
    EXPECT_TRUE(partsOf(L"Kesta App Prefetched Info A").empty());
    EXPECT_TRUE(partsOf(L"Kesta App Prefetched Info (STG) B").empty());
    EXPECT_EQ(partsOf(L"Kesta Other").size(), 1u);
    EXPECT_EQ(storage_->DeleteCredentialsContaining(L"Kesta App Prefetched Info"), kStorageFileFailure);
    // Every target name contains the empty text, so accepting it would select the whole store; it
    // is refused instead.
    EXPECT_EQ(storage_->DeleteCredentialsContaining(L""), kStorageInvalidArgument);
}

}  // namespace
