/*
 * Follows proxy credentials between the secure store, a session and the connector of a request.
 * Opening a session loads the stored pair, and a request hands the session's pair on, reading the
 * store again when the session has no user name. After the request the pair may be written back.
 * The tests prepare the store and the session directly, call the helper, and compare the store,
 * the session and the log lines.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>
#include <memory>

#include "api/shared_object_registry.h"
#include "api/tev_lib_data.h"
#include "api/tev_lib_impl.h"
#include "net/http_connector.h"
#include "net/https_test_support.h"
#include "net/tev_lib_helper.h"
#include "storage/secure_store_bridge.h"

namespace {

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// "(none)" stands for an entry that could not be read, which keeps a missing password apart from
// one stored as empty text.
struct StoredPair {
    std::string user = "(none)";
    std::string password = "(none)";
    bool operator==(const StoredPair&) const = default;
};

StoredPair stored() {
    StoredPair p;
    std::string value;
    if (getValueFromSecureStore(getSecureStoreMutex(), "Kesta Proxy Username", "Username", value) == 0) p.user = value;
    if (getValueFromSecureStore(getSecureStoreMutex(), "Kesta Proxy Password", "Password", value) == 0)
        p.password = value;
    return p;
}

// A failed ASSERT_EQ returns from this function only, so the failure is recorded but the calling
// test goes on.
void store(const std::string& user, const std::string& password) {
    ASSERT_EQ(setValueInSecureStore(getSecureStoreMutex(), "Kesta Proxy Username", "Username", user), 0);
    ASSERT_EQ(setValueInSecureStore(getSecureStoreMutex(), "Kesta Proxy Password", "Password", password), 0);
}

// Lets gtest print both pairs when a comparison fails.
std::ostream& operator<<(std::ostream& out, const StoredPair& p) { return out << p.user << "/" << p.password; }

class ProxyCredentials : public nettest::TransportTest {
protected:
    // Releases the sessions here rather than in the tests, because a failed assertion can leave a
    // test early. The body runs before the members are destroyed, so impl_ is still usable.
    ~ProxyCredentials() override {
        for (TEVRef ref : opened_) impl_.releaseRef(&ref);
    }
    TEVRef open() {
        TEVRef ref = impl_.createRef(nullptr, 1);
        opened_.push_back(ref);
        return ref;
    }
    // Looks the session up in the registry by the key derived from its handle. pairOf and setPair
    // dereference the result directly, so they need a handle that is still open.
    static std::shared_ptr<TEVLibData> session(TEVRef ref) {
        std::wstring key;
        refToSharedObjectKey(ref, key);
        return SharedObjectRegistry::getInstance().find(key);
    }
    static std::array<std::string, 2> pairOf(TEVRef ref) {
        return session(ref)->texts(std::array{SessionText::proxyUsername, SessionText::proxyPassword});
    }
    static void setPair(TEVRef ref, const std::string& user, const std::string& password, bool remember) {
        session(ref)->setText(SessionText::proxyUsername, user);
        session(ref)->setText(SessionText::proxyPassword, password);
        session(ref)->setRememberProxyCredentials(remember);
    }
    // Cursor taken after the session was opened, for the lines of one call.
    testsupport::LogCursor cursor() const { return testsupport::LogCursor(processTemp_ / "Zolan.log"); }

    TEVLibImpl impl_;
    TEVLibHelper helper_;
    std::vector<TEVRef> opened_;
};

TEST_F(ProxyCredentials, WithNothingStoredTheConnectorGetsNoCredentials) {
    const TEVRef ref = open();
    EXPECT_EQ(pairOf(ref), (std::array<std::string, 2>{"", ""}));
    const auto lines = cursor();
    HTTPConnector connector;
    EXPECT_FALSE(helper_.setProxyCredentialsForHTTPRequest(ref, connector));
    // The match is exact and ordered: after the failed user name lookup no line about the password
    // may follow.
    EXPECT_THAT(lines.newMessages("INFO"),
                ElementsAre("Failed to get proxy user name from local db in getProxyCredentialsFromLocalStore",
                            "Failed to get proxyCredentials from local store in setProxyCredentialsForHTTPRequest"));
}

TEST_F(ProxyCredentials, ASessionStartsWithTheStoredPairAndHandsItOnWithoutReadingAgain) {
    // Must come before open(), since the stored pair is picked up when the session is created.
    ASSERT_TRUE(helper_.setProxyCredentialsInLocalStore("proxy-user", "s3cret-pw"));
    const TEVRef ref = open();
    EXPECT_EQ(pairOf(ref), (std::array<std::string, 2>{"proxy-user", "s3cret-pw"}));
    // Gone from the store: the session's own pair is what the connector gets.
    ASSERT_EQ(deleteValueFromSecureStore(getSecureStoreMutex(), "Kesta Proxy Username", "Username"), 0);
    const auto lines = cursor();
    HTTPConnector connector;
    EXPECT_TRUE(helper_.setProxyCredentialsForHTTPRequest(ref, connector));
    // A second read of the store would log the failed user name lookup, so silence shows that the
    // store was not asked.
    EXPECT_THAT(lines.newMessages(), IsEmpty());
    EXPECT_FALSE(anyLineContains("s3cret-pw"));
    EXPECT_FALSE(anyLineContains("proxy-user"));
}

TEST_F(ProxyCredentials, ASessionWithoutAUserNameReadsTheStoreLazily) {
    const TEVRef ref = open();
    // Stored only after the session was opened, so the session is still empty and the request has
    // to fetch the pair. The last check shows that the fetched pair is then kept in the session.
    store("late-user", "late-pw");
    HTTPConnector connector;
    EXPECT_TRUE(helper_.setProxyCredentialsForHTTPRequest(ref, connector));
    EXPECT_EQ(pairOf(ref), (std::array<std::string, 2>{"late-user", "late-pw"}));
}

TEST_F(ProxyCredentials, AHalfStoredPairLeavesTheSessionEmpty) {
    const TEVRef ref = open();
    // No password entry is written. The user name alone can be read, but it must not reach the
    // session without its partner.
    ASSERT_EQ(setValueInSecureStore(getSecureStoreMutex(), "Kesta Proxy Username", "Username", "half"), 0);
    HTTPConnector connector;
    EXPECT_FALSE(helper_.setProxyCredentialsForHTTPRequest(ref, connector));
    EXPECT_EQ(pairOf(ref), (std::array<std::string, 2>{"", ""}));
}

TEST_F(ProxyCredentials, UnknownOrZeroHandlesAreRefused) {
    HTTPConnector connector;
    // Zero is refused by the check of the argument itself, while 0x1234 passes that check and
    // fails at the registry lookup. That is why the two calls give two different warnings.
    EXPECT_FALSE(helper_.setProxyCredentialsForHTTPRequest(0, connector));
    EXPECT_FALSE(helper_.setProxyCredentialsForHTTPRequest(0x1234, connector));
    EXPECT_THAT(messages("WARN"),
                ElementsAre("Invalid inRef to setProxyCredentialsForHTTPRequest",
                            "Failed to obtain Shared Object from TEVRef in setProxyCredentialsForHTTPRequest"));
    // Writing back for an unknown handle answers true, unlike handing credentials to a connector.
    EXPECT_TRUE(helper_.setProxyCredentialsInLocalStoreIfRequired(0x1234, 0));
}

TEST_F(ProxyCredentials, StoringNeedsAUserNameButNotAPassword) {
    EXPECT_FALSE(helper_.setProxyCredentialsInLocalStore("", "pw"));
    EXPECT_EQ(stored(), StoredPair{});
    EXPECT_THAT(messages("WARN"), ElementsAre("Invalid username to setProxyCredentialsInLocalStore"));
    // An empty password is stored as an empty entry and not left out, so stored() reports "" and
    // not "(none)".
    EXPECT_TRUE(helper_.setProxyCredentialsInLocalStore("user", ""));
    EXPECT_EQ(stored(), (StoredPair{"user", ""}));
}

TEST_F(ProxyCredentials, WritingBackAfterARequest) {
    // One write-back: the session's pair and remember flag, the request's result, and what must
    // follow. Leaving the store alone for 190, 191 or an unset flag still answers true; in this
    // table only the empty user name answers false.
    struct Case {
        const char* name;
        std::string user, password;
        bool remember;
        int result;
        bool answer;
        StoredPair after;
        const char* line;  // INFO line of the call, or ""
    };
    // Written again for each row, so a row cannot inherit the store left by the one before it.
    const StoredPair before{"old-user", "old-pw"};
    for (const Case& c :
         {Case{"a missing challenge", "new-user", "new-pw", true, 190, true, before, ""},
          Case{"a refused challenge", "new-user", "new-pw", true, 191, true, before, ""},
          Case{"not remembered", "new-user", "new-pw", false, 0, true, before,
               "user has not selected 'Remember Me', proxy data is not saved in local store"},
          Case{"empty user name", "", "new-pw", true, 0, false, before,
               "empty userName, cannot set this in local store in setProxyCredentialsInLocalStoreIfRequired"},
          Case{"the same pair", "old-user", "old-pw", true, 0, true, before, ""},
          Case{"a new password", "old-user", "new-pw", true, 404, true, StoredPair{"old-user", "new-pw"},
               "Updated proxy credentials in local store in setProxyCredentialsInLocalStoreIfRequired"}}) {
        SCOPED_TRACE(c.name);
        store(before.user, before.password);
        const TEVRef ref = open();
        // Replaces the pair the session loaded when it was opened. For "a new password" the
        // session then holds old-user/new-pw against old-user/old-pw in the store, and that
        // difference leads to the update.
        setPair(ref, c.user, c.password, c.remember);
        const auto lines = cursor();
        EXPECT_EQ(helper_.setProxyCredentialsInLocalStoreIfRequired(ref, c.result), c.answer);
        EXPECT_EQ(stored(), c.after);
        // A row with a text compares the INFO lines only; a row without one demands that the call
        // logs nothing.
        if (*c.line) EXPECT_THAT(lines.newMessages("INFO"), ElementsAre(c.line));
        else EXPECT_THAT(lines.newMessages(), IsEmpty());
    }
    EXPECT_FALSE(anyLineContains("new-pw"));
    EXPECT_FALSE(anyLineContains("old-pw"));
}

}  // namespace
