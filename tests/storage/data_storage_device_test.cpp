/*
 * Checks that device-level records go through DataStorage into the machine-wide key-value store
 * and come back unchanged. The fixture gives each test its own storage object, and the tests
 * compare its answers with the store itself, which they open directly where the stored bytes
 * matter. Steps within a test build on the records left by earlier steps, so their order counts.
 */
#include <gtest/gtest.h>

#include "platform/key_value_store.h"
#include "storage/data_storage.h"
#include "storage/registry_access.h"
#include "support/test_root.h"

namespace {

using namespace kesta::vor::internal;

class DataStorageDeviceTest : public testsupport::HermeticTest {
protected:
    std::unique_ptr<DataStorage> storage_ = CreateDataStorage(0);
};

TEST_F(DataStorageDeviceTest, SavesReadsAndDeletes) {
    const StorageAttributes attributes{{L"colour", L"blue"}};
    ASSERT_EQ(storage_->SaveToDeviceStorage(L"Device", L"Token", L"value \u00e9", &attributes), kStorageSuccess);

    auto store = platform::KeyValueStore::openMachine(platform::KeyValueAccess::read);
    ASSERT_TRUE(store);
    std::string raw;
    EXPECT_EQ(store->readText("SOFTWARE\\KESTA\\Device", "Token", raw), platform::kErrorSuccess);
    EXPECT_EQ(raw, "value \xc3\xa9");

    std::wstring data;
    EXPECT_EQ(storage_->GetFromDeviceStorage(L"Device", L"Token", data, nullptr), kStorageSuccess);
    EXPECT_EQ(data, L"value \u00e9");

    StorageAttributes all;
    EXPECT_EQ(storage_->GetFromDeviceStorage(L"Device", L"Token", data, &all), kStorageSuccess);
    EXPECT_EQ(data, L"value \u00e9");
    // When a list is passed, the read returns the value itself as a last entry under its key name,
    // after the saved attributes.
    EXPECT_EQ(all, (StorageAttributes{{L"colour", L"blue"}, {L"Token", L"value \u00e9"}}));

    StorageAttributes none;
    EXPECT_EQ(storage_->GetFromDeviceStorage(L"Device", L"Missing", data, &none), kStorageNotFound);
    EXPECT_TRUE(data.empty());
    EXPECT_EQ(storage_->GetFromDeviceStorage(L"Device", L"Missing", data, nullptr), kStorageNotFound);

    // With false the call answers success but leaves the record in place; otherwise the next call,
    // with true, would find nothing.
    EXPECT_EQ(storage_->DeleteFromDeviceStorage(L"Device", L"Token", false), kStorageSuccess);
    EXPECT_EQ(storage_->DeleteFromDeviceStorage(L"Device", L"Token", true), kStorageSuccess);
    EXPECT_EQ(storage_->GetFromDeviceStorage(L"Device", L"Token", data, nullptr), kStorageNotFound);
    EXPECT_EQ(storage_->DeleteFromDeviceStorage(L"Device", L"Token", true), kStorageNotFound);
}

TEST_F(DataStorageDeviceTest, RefusesWhatTheValidatorsRefuse) {
    struct Case {
        std::wstring resource, key;
        std::size_t dataLength;
        StorageResult expected;
    };
    const Case cases[] = {
        {L"Device", L"Token", 2048, kStorageSuccess},
        {L"Device", L"Token", 2049, kStorageInvalidArgument},
        {L"Device", L"Token", 0, kStorageInvalidArgument},
        {std::wstring(240, L'r'), L"Token", 1, kStorageSuccess},
        {std::wstring(241, L'r'), L"Token", 1, kStorageInvalidArgument},  // the key path passes 255
        {L"Device", std::wstring(514, L'k'), 1, kStorageInvalidArgument},
    };
    for (const auto& tc : cases) {
        SCOPED_TRACE(testing::Message() << tc.resource.size() << " " << tc.key.size() << " " << tc.dataLength);
        EXPECT_EQ(storage_->SaveToDeviceStorage(tc.resource, tc.key, std::wstring(tc.dataLength, L'd'), nullptr),
                  tc.expected);
    }
    std::wstring data;
    EXPECT_EQ(storage_->GetFromDeviceStorage(L"Device", L"Token", data, nullptr), kStorageSuccess);
    // The refused saves of 2049 and 0 characters must leave the accepted 2048-character value as
    // it was.
    EXPECT_EQ(data.size(), 2048u);
}

TEST_F(DataStorageDeviceTest, RegistryTextEndsAtItsFirstNul) {
    auto store = platform::KeyValueStore::openMachine(platform::KeyValueAccess::readWrite);
    ASSERT_TRUE(store);
    // The length of 7 is passed explicitly because a plain literal would stop at the NUL and "def"
    // would never reach the store.
    ASSERT_EQ(store->writeText("SOFTWARE\\KESTA\\Raw", "v", std::string("abc\0def", 7)), platform::kErrorSuccess);
    std::wstring text;
    EXPECT_EQ(RegistryGetValue(L"SOFTWARE\\KESTA\\Raw", L"v", text), kRegistrySuccess);
    EXPECT_EQ(text, L"abc");
    EXPECT_EQ(RegistryGetValue(L"SOFTWARE\\KESTA\\Raw", L"none", text), kRegistryFailure);
    EXPECT_EQ(RegistryDeleteKey(L"SOFTWARE\\KESTA", L"Raw"), kRegistrySuccess);
    EXPECT_EQ(RegistryDeleteKey(L"SOFTWARE\\KESTA", L"Raw"), kRegistryFailure);
}

}  // namespace
