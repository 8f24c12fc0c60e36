/*
 * Tests the parts behind session lookup without the facade: the text key made from a handle, fresh
 * GUID strings, the registry that maps keys to shared sessions, and the promise a session fulfils
 * when it is destroyed. Together these let a release remove a key and then wait until the last
 * owner has let go.
 */
#include <gtest/gtest.h>

#include <regex>

#include "api/guid_string.h"
#include "api/shared_object_registry.h"
#include "api/tev_lib_data.h"

namespace {

TEST(SessionKey, IsTheWholeHandleInLowerCaseHex) {
    // No padding and no cut: zero is a valid input too and gives "0x0". The value 0x100000000
    // needs 33 bits and would lose its leading 1 in a 32-bit conversion.
    const std::pair<TEVRef, const wchar_t*> cases[] = {
        {0, L"0x0"},
        {1, L"0x1"},
        {0xABCDEF, L"0xabcdef"},
        {0x100000000ull, L"0x100000000"},
        {0x7f12'3456'789aull, L"0x7f123456789a"},
        {0xFFFFFFFFFFFFFFFFull, L"0xffffffffffffffff"},
    };
    for (const auto& [ref, expected] : cases) {
        std::wstring key;
        EXPECT_TRUE(refToSharedObjectKey(ref, key));
        EXPECT_EQ(key, expected);
    }
}

// Cut to 32 bits, both handles would become 0x1234 and share one session.
TEST(SessionKey, HandlesDifferingAboveBit31GetDifferentKeys) {
    std::wstring a, b;
    refToSharedObjectKey(0x1'0000'1234ull, a);
    refToSharedObjectKey(0x2'0000'1234ull, b);
    EXPECT_NE(a, b);
}

TEST(GuidString, IsBracedUpperCaseAndFresh) {
    std::wstring a, b;
    ASSERT_TRUE(newGuidString(a));
    ASSERT_TRUE(newGuidString(b));
    EXPECT_NE(a, b);
    // The fixed 4 is the version digit of a random UUID, and 8, 9, A or B is its variant digit. 32
    // digits, 4 hyphens and 2 braces make 38 characters.
    std::wregex form(L"\\{[0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[89AB][0-9A-F]{3}-[0-9A-F]{12}\\}");
    EXPECT_TRUE(std::regex_match(a, form));
    EXPECT_EQ(a.size(), 38u);
}

TEST(SharedObjectRegistry, FindAddRemoveAndTake) {
    auto& registry = SharedObjectRegistry::getInstance();
    auto session = std::make_shared<TEVLibData>();
    // Not a hexadecimal number, so it cannot collide with the key of a real handle in this
    // process-wide registry.
    std::wstring key = L"0xtest-registry";
    EXPECT_EQ(registry.find(key), nullptr);
    registry.addOrReplace(key, session);
    EXPECT_EQ(registry.find(key), session);
    auto other = std::make_shared<TEVLibData>();
    registry.addOrReplace(key, other);
    EXPECT_EQ(registry.find(key), other);
    // Taking returns the entry and removes it in one call, so a second taker gets null.
    EXPECT_EQ(registry.take(key), other);
    EXPECT_EQ(registry.take(key), nullptr);
    registry.remove(key);  // absent: nothing happens
    EXPECT_EQ(registry.find(key), nullptr);
}

TEST(SessionObject, DestroyedWithoutAWaitingReleaseTouchesNoPromise) {
    auto session = std::make_shared<TEVLibData>();
    ASSERT_TRUE(session->init());
    EXPECT_NE(session->helper(), nullptr);
    session.reset();  // must not crash on a null promise
}

TEST(SessionObject, DestructionFulfilsTheReleasePromise) {
    std::promise<int> released;
    auto done = released.get_future();
    auto session = std::make_shared<TEVLibData>();
    // The session receives only the address, so the promise has to outlive it.
    session->setReleasePromise(&released);
    EXPECT_EQ(done.wait_for(std::chrono::seconds(0)), std::future_status::timeout);
    // Drops the only owner, so the destructor runs here and sets the promise to 0.
    session.reset();
    EXPECT_EQ(done.get(), 0);
}

}  // namespace
