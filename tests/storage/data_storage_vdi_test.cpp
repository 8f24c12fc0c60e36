/*
 * Checks the storage that keeps each resource in one encrypted, hidden file in the KESTA data
 * folder. A save wraps the text in a JSON object, encrypts it under the VDI device identifier and
 * writes it as base64; a read undoes these steps in reverse. The tests go through DataStorage and
 * then examine the file itself, or plant their own contents for a read to judge. A deleted value
 * leaves an empty file behind, which reads as not found.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <json/json.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/base64.h"
#include "core/data_protection.h"
#include "platform/hidden_files.h"
#include "platform/text.h"
#include "platform/unix/syscalls.h"
#include "storage/data_storage.h"
#include "storage/device_identifier.h"
#include "storage/storage_test_support.h"
#include "storage/vdi_file.h"
#include "support/test_root.h"

namespace {

namespace fs = std::filesystem;
using namespace kesta::vor::internal;

constexpr wchar_t kResource[] = L"Kesta User Info";
constexpr wchar_t kKey[] = L"User DT";

// Fetches the identifier the same way for each use, so tests can decrypt what a save wrote and
// encrypt what a read will accept. A failed conversion gives an empty key.
std::string vdiKey() {
    std::wstring id;
    EXPECT_EQ(GetDeviceIdentifier(kDeviceIdentifierVDI, id), 0);
    return platform::wideToUtf8(id).value_or("");
}

class DataStorageVdiTest : public testsupport::HermeticTest {
protected:
    fs::path folder() const { return root_.path() / "data" / "KESTA"; }
    fs::path file() const { return folder() / "Kesta User Info"; }
    // Restores the system calls even when a failed ASSERT leaves a test early, so a replaced fsync
    // cannot reach the next test.
    ~DataStorageVdiTest() override { platform::unix_sys::resetSysCalls(); }
    std::unique_ptr<DataStorage> storage_ = CreateDataStorage(1);
};

TEST_F(DataStorageVdiTest, SavesReadsAndDeletes) {
    ASSERT_FALSE(fs::exists(folder()));
    // The added characters lie outside ASCII, and the emoji lies outside the basic plane, so the
    // text only survives if each conversion on the way handles both.
    const std::wstring data = storagetest::value(3000) + L" \u00e9\U0001F600";
    ASSERT_EQ(storage_->SaveToVDIStorage(kResource, kKey, data), kStorageSuccess);
    EXPECT_EQ(platform::wideToUtf8(GetVDIStoragePath(kResource)).value_or(""), file().string());
    // Made for a fresh profile, owner-only.
    struct stat st {};
    ASSERT_EQ(::stat(folder().c_str(), &st), 0);
    // The mask drops the file type bits and leaves the permissions: 0700 gives the owner full
    // access and everyone else none.
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_TRUE(platform::isHidden(file()));

    std::wstring back;
    // The key is checked for validity but not compared with the saved one: the resource alone
    // selects the file.
    EXPECT_EQ(storage_->GetFromVDIStorage(kResource, L"any key", back), kStorageSuccess);
    EXPECT_EQ(back, data);
    EXPECT_TRUE(platform::isHidden(file()));

    ASSERT_EQ(storage_->SaveToVDIStorage(kResource, kKey, L"replaced"), kStorageSuccess);
    EXPECT_EQ(storage_->GetFromVDIStorage(kResource, kKey, back), kStorageSuccess);
    EXPECT_EQ(back, L"replaced");

    EXPECT_EQ(storage_->DeleteFromVDIStorage(kResource, kKey), kStorageSuccess);
    ASSERT_TRUE(fs::exists(file()));
    // Deleting empties the file rather than removing it, and the file must stay hidden afterwards.
    EXPECT_EQ(fs::file_size(file()), 0u);
    EXPECT_TRUE(platform::isHidden(file()));
    back = L"left over";
    EXPECT_EQ(storage_->GetFromVDIStorage(kResource, kKey, back), kStorageNotFound);
    EXPECT_TRUE(back.empty());
}

int fsyncFailingForFolders(int fd) {
    struct stat st {};
    // Only directories fail; a regular file still gets a real fsync, so the error comes from
    // syncing the folder and not from the file's own data.
    if (::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
        errno = EIO;
        return -1;
    }
    return ::fsync(fd);
}

TEST_F(DataStorageVdiTest, ASaveWhoseFolderSyncFailsAnswersFailure) {
    ASSERT_EQ(storage_->SaveToVDIStorage(kResource, kKey, L"first"), kStorageSuccess);
    platform::unix_sys::sysCalls().fsync = &fsyncFailingForFolders;
    // A new directory entry is only durable once its folder is synced, so the save may not answer
    // success here. Which text the file then holds is left unchecked.
    EXPECT_EQ(storage_->SaveToVDIStorage(kResource, kKey, L"second"), kStorageFileFailure);
    platform::unix_sys::resetSysCalls();
    EXPECT_EQ(storage_->SaveToVDIStorage(kResource, kKey, L"third"), kStorageSuccess);
    std::wstring back;
    EXPECT_EQ(storage_->GetFromVDIStorage(kResource, kKey, back), kStorageSuccess);
    EXPECT_EQ(back, L"third");
}

TEST_F(DataStorageVdiTest, DeleteOnAFreshProfileLeavesAnEmptyHiddenFile) {
    EXPECT_EQ(storage_->DeleteFromVDIStorage(kResource, kKey), kStorageSuccess);
    ASSERT_TRUE(fs::exists(file()));
    EXPECT_EQ(fs::file_size(file()), 0u);
    EXPECT_TRUE(platform::isHidden(file()));
    std::wstring back;
    // A file that was never made gives the same answer as an emptied one, so callers need not tell
    // them apart.
    EXPECT_EQ(storage_->GetFromVDIStorage(L"never written", kKey, back), kStorageNotFound);
}

TEST_F(DataStorageVdiTest, FileIsBase64OfAesUnderTheVdiIdentifier) {
    ASSERT_EQ(storage_->SaveToVDIStorage(kResource, kKey, L"payload \u00e9"), kStorageSuccess);
    const std::string content = testsupport::readFile(file());
    ASSERT_FALSE(content.empty());
    // The set has no line break or space, so the base64 must be one unbroken run.
    EXPECT_EQ(content.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/="),
              std::string::npos);
    std::string plain;
    ASSERT_EQ(AesDecrypt(Base64Decode(content), vdiKey(), plain), 0);
    Json::Value object;
    std::string errors;
    // newCharReader returns an object the caller owns, hence the unique_ptr.
    std::unique_ptr<Json::CharReader> reader(Json::CharReaderBuilder().newCharReader());
    ASSERT_TRUE(reader->parse(plain.data(), plain.data() + plain.size(), &object, &errors)) << errors;
    // JsonCpp returns member names in sorted order, so comparing the whole list also proves that
    // there are no further members.
    EXPECT_EQ(object.getMemberNames(), (std::vector<std::string>{"attributes", "payload"}));
    EXPECT_EQ(object["attributes"].asString(), "");
    EXPECT_EQ(object["payload"].asString(), "payload \xc3\xa9");
}

TEST_F(DataStorageVdiTest, ContentThatDoesNotParseIsAFailure) {
    // Builds contents with the same two steps as a save, so the cases below differ from a good
    // file only in the one point each tests.
    auto encrypt = [](const std::string& plain) {
        std::string out;
        EXPECT_EQ(AesEncrypt(plain, vdiKey(), out), 0);
        return Base64Encode(out);
    };
    std::string otherKeyCipher;
    ASSERT_EQ(AesEncrypt(R"({"attributes":"","payload":"x"})", std::string(64, 'f'), otherKeyCipher), 0);
    // The cases fail at successive stages: decoding, decryption, JSON parsing, then the object's
    // shape. A payload of 7 is refused rather than turned into text, and substr(4) removes one
    // base64 group, so the cipher text lacks its first three bytes.
    const std::string cases[] = {
        "not base64 at all!",
        "QUJD",  // base64, but no cipher text
        Base64Encode(otherKeyCipher),
        encrypt("not json"),
        encrypt(R"(["payload"])"),
        encrypt(R"({"attributes":""})"),
        encrypt(R"({"attributes":"","payload":7})"),
        encrypt(R"({"attributes":"","payload":"ok"})").substr(4),
    };
    for (const auto& content : cases) {
        SCOPED_TRACE(content);
        testsupport::writeFile(file(), content);
        std::wstring back = L"left over";
        // Damaged contents are reported as a file failure, distinct from the not-found answer for
        // an empty file, and the output is still cleared.
        EXPECT_EQ(storage_->GetFromVDIStorage(kResource, kKey, back), kStorageFileFailure);
        EXPECT_TRUE(back.empty());
    }
    // The counterpart that must succeed: it shows that the refusals above come from the contents
    // and not from the way the test builds them.
    testsupport::writeFile(file(), encrypt(R"({"attributes":"","payload":"ok"})"));
    std::wstring back;
    EXPECT_EQ(storage_->GetFromVDIStorage(kResource, kKey, back), kStorageSuccess);
    EXPECT_EQ(back, L"ok");
}

TEST_F(DataStorageVdiTest, RefusesNamesThatAreNotBareFileNames) {
    struct Case {
        std::wstring resource, key;
        StorageResult expected;
    };
    // Names that could lead out of the folder give a file failure, while empty or overlong
    // arguments are invalid. The backslash is refused too, although it is an ordinary character in
    // a Unix file name.
    const Case cases[] = {
        {L"sub\\Kesta User Info", kKey, kStorageFileFailure},
        {L"sub/Kesta User Info", kKey, kStorageFileFailure},
        {L"..", kKey, kStorageFileFailure},
        {L"", kKey, kStorageInvalidArgument},
        {std::wstring(256, L'r'), kKey, kStorageInvalidArgument},
        {kResource, L"", kStorageInvalidArgument},
        {kResource, std::wstring(514, L'k'), kStorageInvalidArgument},
    };
    for (const auto& tc : cases) {
        SCOPED_TRACE(platform::wideToUtf8(tc.resource).value_or("?"));
        std::wstring back;
        EXPECT_EQ(storage_->SaveToVDIStorage(tc.resource, tc.key, L"x"), tc.expected);
        EXPECT_EQ(storage_->GetFromVDIStorage(tc.resource, tc.key, back), tc.expected);
        EXPECT_EQ(storage_->DeleteFromVDIStorage(tc.resource, tc.key), tc.expected);
    }
    // The folder is looked for in both places a name with a separator could have created it.
    EXPECT_FALSE(fs::exists(folder() / "sub"));
    EXPECT_FALSE(fs::exists(root_.path() / "data" / "sub"));
}

TEST_F(DataStorageVdiTest, MutexNameIsOneRuleOfThePath) {
    const std::wstring a = GetVDIStoragePath(L"a"), b = GetVDIStoragePath(L"b");
    // Processes that use the same file must arrive at the same mutex name, so the path alone has
    // to determine it.
    EXPECT_EQ(VDIMutexName(a), VDIMutexName(a));
    EXPECT_NE(VDIMutexName(a), VDIMutexName(b));
    EXPECT_TRUE(VDIMutexName(a).starts_with(L"Local\\"));
    EXPECT_EQ(VDIMutexName(a).find(L'\\', 6), std::wstring::npos);
}

}  // namespace
