/*
 * Exercises the machine-wide key/value store through its public calls, inside a folder that
 * belongs to the test. Handles come from openMachine, values are written through a read-write
 * handle, and the answers are compared as platform error codes, often through a second handle on
 * the same store. A writer has to come first, because opening for reading does not create a store:
 * it yields an empty pointer and leaves the reason in lastError. Two tests also count open
 * descriptors, so that neither a failed open nor a closed reader may leave one behind.
 */
#include <gtest/gtest.h>

#include "platform/errors.h"
#include "platform/key_value_store.h"
#include "platform/paths.h"
#include "support/process_resources.h"
#include "support/scoped_env.h"
#include "support/test_root.h"

namespace {

using platform::KeyValueAccess;
using platform::KeyValueStore;
using platform::StoredValue;

constexpr const char* kKey = "SOFTWARE\\KESTA\\Device";

class PlatformKeyValueStore : public testsupport::HermeticTest {
protected:
    // Opens the store for writing, which also creates it where there is none yet. The check is
    // EXPECT_TRUE because the ASSERT_ macros return without a value and so do not compile in a
    // function that returns a pointer.
    std::unique_ptr<KeyValueStore> writer() {
        auto s = KeyValueStore::openMachine(KeyValueAccess::readWrite);
        EXPECT_TRUE(s);
        return s;
    }
};

TEST_F(PlatformKeyValueStore, WritesReadsAndDeletesValues) {
    auto store = writer();
    ASSERT_EQ(store->writeText(kKey, "token", "abc"), platform::kErrorSuccess);
    // 4000000000 is above 2147483647, the largest signed 32-bit number, but still below 2^32, so
    // it only fits if the value is kept as unsigned.
    ASSERT_EQ(store->writeDword(kKey, "count", 4000000000u), platform::kErrorSuccess);
    EXPECT_TRUE(platform::fileExists(root_.path() / "machine" / "registry.db"));

    // Opened while the writer is still open and kept to the end of the test, so each later change
    // by the writer has to show through this same handle.
    auto reader = KeyValueStore::openMachine(KeyValueAccess::read);
    ASSERT_TRUE(reader);
    std::string text;
    EXPECT_EQ(reader->readText(kKey, "token", text), platform::kErrorSuccess);
    EXPECT_EQ(text, "abc");
    StoredValue v;
    EXPECT_EQ(reader->readValue(kKey, "count", v), platform::kErrorSuccess);
    EXPECT_EQ(v.kind, StoredValue::Kind::dword);
    EXPECT_EQ(v.dword, 4000000000u);
    // A number is not turned into text on request: asking for the wrong kind is an error of its
    // own, distinct from a missing value.
    EXPECT_EQ(reader->readText(kKey, "count", text), platform::kErrorUnsupportedType);

    // Writing an existing name replaces its value. That is why the listing below holds two entries
    // and not three.
    ASSERT_EQ(store->writeText(kKey, "token", "replaced"), platform::kErrorSuccess);
    EXPECT_EQ(reader->readText(kKey, "token", text), platform::kErrorSuccess);
    EXPECT_EQ(text, "replaced");

    std::vector<std::pair<std::string, StoredValue>> all;
    EXPECT_EQ(reader->readAllValues(kKey, all), platform::kErrorSuccess);
    ASSERT_EQ(all.size(), 2u);
    // "token" was written first, yet "count" is expected in front, so the listing does not follow
    // the order of writing.
    EXPECT_EQ(all[0].first, "count");
    EXPECT_EQ(all[1].second.text, "replaced");

    EXPECT_EQ(store->deleteValue(kKey, "token"), platform::kErrorSuccess);
    // A second delete reports that nothing was there, so a caller can tell it from a delete that
    // did something.
    EXPECT_EQ(store->deleteValue(kKey, "token"), platform::kErrorFileNotFound);
    EXPECT_EQ(reader->readText(kKey, "token", text), platform::kErrorFileNotFound);
    // The key still holds "count"; removing one value leaves the key in place.
    EXPECT_TRUE(reader->keyExists(kKey));
}

TEST_F(PlatformKeyValueStore, MissingKeysAndValuesAnswerFileNotFound) {
    // Nothing was ever written: there is no store to read.
    EXPECT_FALSE(KeyValueStore::openMachine(KeyValueAccess::read));
    EXPECT_EQ(platform::lastError(), platform::kErrorFileNotFound);

    // From here on the store exists, so the same error code now speaks of a missing key or value
    // and not of a missing store.
    auto store = writer();
    ASSERT_EQ(store->writeText(kKey, "token", "abc"), platform::kErrorSuccess);
    std::string text;
    StoredValue v;
    std::vector<std::pair<std::string, StoredValue>> all;
    EXPECT_EQ(store->readText("SOFTWARE\\KESTA\\Other", "token", text), platform::kErrorFileNotFound);
    EXPECT_EQ(store->readValue(kKey, "missing", v), platform::kErrorFileNotFound);
    EXPECT_EQ(store->readAllValues("SOFTWARE\\Nothing", all), platform::kErrorFileNotFound);
    EXPECT_EQ(store->deleteValue("SOFTWARE\\Nothing", "token"), platform::kErrorFileNotFound);
    EXPECT_EQ(store->deleteKey("SOFTWARE\\Nothing"), platform::kErrorFileNotFound);
}

TEST_F(PlatformKeyValueStore, KeysMatchWithoutCaseAndTrailingSeparator) {
    auto store = writer();
    // Written with a trailing separator and read back without one and in other case. The value
    // name is matched without case too: "Name" is found as "NAME".
    ASSERT_EQ(store->writeText("SOFTWARE\\KESTA\\", "Name", "v"), platform::kErrorSuccess);
    std::string text;
    EXPECT_EQ(store->readText("software\\Kesta", "NAME", text), platform::kErrorSuccess);
    EXPECT_EQ(text, "v");
    EXPECT_TRUE(store->keyExists("SOFTWARE"));  // keys above are made too
}

TEST_F(PlatformKeyValueStore, DeletingAKeyRemovesEverythingBelowIt) {
    auto store = writer();
    // Three keys: A, its child A\B, and AB, whose path starts with the same characters as A's but
    // is not below it.
    ASSERT_EQ(store->writeText("SOFTWARE\\KESTA\\A", "v", "1"), platform::kErrorSuccess);
    ASSERT_EQ(store->writeText("SOFTWARE\\KESTA\\A\\B", "v", "2"), platform::kErrorSuccess);
    ASSERT_EQ(store->writeText("SOFTWARE\\KESTA\\AB", "v", "3"), platform::kErrorSuccess);
    EXPECT_EQ(store->deleteKey("software\\kesta\\a"), platform::kErrorSuccess);
    std::string text;
    EXPECT_FALSE(store->keyExists("SOFTWARE\\KESTA\\A"));
    EXPECT_EQ(store->readText("SOFTWARE\\KESTA\\A\\B", "v", text), platform::kErrorFileNotFound);
    // A sibling whose name merely begins the same stays.
    EXPECT_EQ(store->readText("SOFTWARE\\KESTA\\AB", "v", text), platform::kErrorSuccess);
}

TEST_F(PlatformKeyValueStore, AStoreThatCannotBeWrittenAnswersAccessDenied) {
    // The machine root lies below a file, so nothing can be created there
    // (permissions alone would not stop a test run as root).
    testsupport::writeFile(root_.path() / "blocked", "x");
    testsupport::ScopedEnv env;
    env.set("TEVLIB_MACHINE_ROOT", (root_.path() / "blocked" / "machine").string());
    // Counted after the blocking file and the variable are set up, so only the two failing opens
    // lie between the two counts.
    const std::size_t fdsBefore = testsupport::openDescriptors();
    EXPECT_FALSE(KeyValueStore::openMachine(KeyValueAccess::readWrite));
    EXPECT_EQ(platform::lastError(), platform::kErrorAccessDenied);
    EXPECT_FALSE(KeyValueStore::openMachine(KeyValueAccess::read));
    EXPECT_EQ(testsupport::openDescriptors(), fdsBefore);  // nothing held on the failure paths
}

TEST_F(PlatformKeyValueStore, AReaderAfterTheLastWriterClosed) {
    // The writer is a temporary that is destroyed at the end of this statement, so the store is
    // already closed when the descriptors are counted on the next line.
    ASSERT_EQ(writer()->writeText(kKey, "token", "abc"), platform::kErrorSuccess);
    const std::size_t fdsBefore = testsupport::openDescriptors();
    {
        // The reader lives in a block of its own, so it is closed before the descriptors are
        // counted again.
        auto reader = KeyValueStore::openMachine(KeyValueAccess::read);
        ASSERT_TRUE(reader);
        std::string text;
        EXPECT_EQ(reader->readText(kKey, "token", text), platform::kErrorSuccess);
        EXPECT_EQ(text, "abc");
        // A handle opened for reading refuses to write, although the store itself could be written
        // by this process.
        EXPECT_EQ(reader->writeText(kKey, "token", "no"), platform::kErrorAccessDenied);
    }
    EXPECT_EQ(testsupport::openDescriptors(), fdsBefore);
}

TEST_F(PlatformKeyValueStore, TwoConnectionsSeeEachOthersWrites) {
    // Both connections are open before either writes, so what a reads below was written by b after
    // a had opened the store and used it.
    auto a = writer();
    auto b = writer();
    ASSERT_EQ(a->writeText(kKey, "x", "from a"), platform::kErrorSuccess);
    ASSERT_EQ(b->writeText(kKey, "y", "from b"), platform::kErrorSuccess);
    std::string text;
    EXPECT_EQ(a->readText(kKey, "y", text), platform::kErrorSuccess);
    EXPECT_EQ(text, "from b");
}

}  // namespace
