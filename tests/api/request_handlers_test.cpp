// The request handlers end to end: exports of the C interface, their workers,
// the identity-service stand-in and the local store.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "api/async_test_support.h"
#include "net/https_test_support.h"
#include "platform/xml_document.h"
#include "storage/voru_test_support.h"
#include "support/loaded_library.h"
#include "tevlib.h"

namespace {

using asynctest::Calls;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;
using testsupport::answer;
using testsupport::LoadedLibrary;

// The answers below and the stored principal name the same user, user-1. Tests that expect a
// stored principal compare the token read back with this one.
const std::string kToken = asynctest::deviceToken("user-1");
// A complete grant answer. Its refresh token RT-1 is what the session's next grant is expected to
// send, and the grant test compares the callback text with this string byte for byte.
constexpr char kTokens[] = R"({"access_token":"AT-1","refresh_token":"RT-1","userId":"user-1","name":"Ann Lee"})";

class Handlers : public nettest::TransportTest {
protected:
    void SetUp() override {
        ASSERT_TRUE(lib_.loaded()) << dlerror();
        standIn();  // answers for the sessions' host; the library's own hosts stay offline
        // The library gets a plain function, Calls::record, which reaches this fixture's list
        // through the static pointer. It has to be set before a request can start.
        Calls::current = &calls_;
        freshSession();
    }
    void TearDown() override {
        // The release comes before the pointer is cleared, because a request that ends during the
        // release still delivers its callback through Calls::current. A reference of 0 means that
        // SetUp stopped before it had a session.
        if (ref_) TEV_FN(lib_, TEV_releaseRef)(&ref_);  // waits for the session's requests
        Calls::current = nullptr;
    }
    // A new session, with no callback seen yet.
    void freshSession() {
        if (ref_) TEV_FN(lib_, TEV_releaseRef)(&ref_);
        calls_.seen.clear();
        // The address of context_ is what each callback should bring back.
        ref_ = TEV_FN(lib_, TEV_createRefEx)(&context_, testsupport::kStandInHost);
        ASSERT_NE(ref_, 0u);
    }
    // The n-th callback (1-based), once it came.
    asynctest::Call callback(std::size_t n) {
        // On a timeout this records a failure and returns a call with status -1 instead of reading
        // past the end, so the caller's own comparison gets a value to report. Counting starts at
        // 1: n = 2 reads all[1].
        EXPECT_TRUE(calls_.waitFor(n));
        const auto all = calls_.all();
        return all.size() >= n ? all[n - 1] : asynctest::Call{-1, "", nullptr, {}};
    }
    // The result is the export's start status, not the grant's. The client, user and scope are
    // fixed, so a second call in the same session matches the first grant and can use its refresh
    // token.
    int fetchAccessToken() {
        return TEV_FN(lib_, TEV_fetchAccessToken)(ref_, "client-1", "secret-1", "user-1", nullptr, "openid",
                                                  &Calls::record);
    }
    // The children go into the document as they are, so callers escape them for XML themselves: a
    // secret s&1 is passed as s&amp;1.
    int keyRequest(const std::string& children) {
        const std::string document = "<kfaArgs>" + children + "</kfaArgs>";
        return TEV_FN(lib_, TEV_fetchIDPResponseForKey)(ref_, document.c_str(), &Calls::record);
    }
    // A first device-token grant, which leaves the session its refresh token.
    void grantOnce() {
        // Needs a session that has seen no callback yet, as it waits for callback 1. It uses up
        // one request and one callback, so what a test starts next is callback 2.
        ASSERT_TRUE(asynctest::prepareStore(asynctest::StoreState::principal, kToken, "device-1"));
        standIn().script({answer(200, kTokens)});
        ASSERT_EQ(fetchAccessToken(), USER_AUTH_SUCCESS);
        ASSERT_EQ(callback(1).status, USER_AUTH_SUCCESS);
    }
    // The read's return value is dropped and callers judge by the text; the tests take an empty
    // string to mean that no profile is stored.
    std::string storedProfile() {
        std::string profile;
        getProfileInfoFromSecureStore(getSecureStoreMutex(), profile);
        return profile;
    }

    // Declared before calls_ and so destroyed after it. The session must be gone before either,
    // which TearDown sees to.
    LoadedLibrary lib_;
    Calls calls_;
    int context_ = 0;
    TEVRef ref_ = 0;
};

TEST_F(Handlers, ADeviceTokenGrantStoresTheProfileAndLeavesTheSessionItsRefreshToken) {
    grantOnce();
    EXPECT_EQ(calls_.all()[0].text, kTokens);
    EXPECT_EQ(calls_.all()[0].context, &context_);
    auto sent = standIn().received();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].target, "/tev/token/v1");
    // The call passes neither a device id nor a device token: device-1 and kToken come from the
    // principal that grantOnce stored. The match covers the start of the body and leaves open what
    // follows the scope.
    EXPECT_THAT(sent[0].body, StartsWith("grant_type=device&device_id=device-1&device_token=" + kToken +
                                         "&client_id=client-1&client_secret=secret-1&scope=openid"));
    EXPECT_EQ(sent[0].header("Content-Type"), "application/x-www-form-urlencoded");
    EXPECT_EQ(sent[0].header("X-TEV-ClientId"), "client-1");
    EXPECT_THAT(storedProfile(), HasSubstr("<UserID>user-1</UserID>"));

    // The same client, user and scope now use the refresh token.
    standIn().script({answer(200, kTokens)});
    ASSERT_EQ(fetchAccessToken(), USER_AUTH_SUCCESS);
    EXPECT_EQ(callback(2).status, USER_AUTH_SUCCESS);
    sent = standIn().received();
    ASSERT_EQ(sent.size(), 2u);
    // RT-1 comes from the first answer and was kept by the session. No device token or device id
    // appears in this part of the body.
    EXPECT_THAT(sent[1].body, StartsWith("grant_type=refresh_token&redirect_uri=qel-app1://path&client_id=client-1"
                                         "&client_secret=secret-1&refresh_token=RT-1&scope=openid"));
}

// A lone surrogate escape in the answer reaches the profile as U+FFFD.
TEST_F(Handlers, AGrantAnswerWithALoneSurrogateStillStoresTheProfile) {
    ASSERT_TRUE(asynctest::prepareStore(asynctest::StoreState::principal, kToken, "device-1"));
    standIn().script({answer(200, R"({"access_token":"AT-1","refresh_token":"RT-1","userId":"user-1",)"
                                  R"("name":"A\udc00B"})")});
    ASSERT_EQ(fetchAccessToken(), USER_AUTH_SUCCESS);
    ASSERT_EQ(callback(1).status, USER_AUTH_SUCCESS);
    const std::string profile = storedProfile();
    EXPECT_THAT(profile, HasSubstr("<UserID>user-1</UserID>"));
    // These three bytes are U+FFFD in UTF-8. The expected text stops before the B because C++
    // would read a B right after \xBD as another digit of the hex escape.
    EXPECT_THAT(profile, HasSubstr("A\xEF\xBF\xBD"));
}

TEST_F(Handlers, ARefreshGrantFallsBackToTheDeviceTokenOnlyWhenAccessIsDenied) {
    struct Case {
        const char* name;
        testsupport::ScriptedAnswer refreshAnswer;
        int status;
        std::size_t requests;  // the first grant included
    };
    // The count for access denied is the first grant, the refused refresh and the device grant, 3
    // in all. The third case carries the same error text with HTTP 401 and must not fall back: the
    // status 401 reaches the callback and the count stays at 2.
    const Case cases[] = {
        {"access denied", answer(400, R"({"error":"access_denied"})"), USER_AUTH_SUCCESS, 3},
        {"invalid grant", answer(400, R"({"error":"invalid_grant"})"), TEV_ERROR_INVALID_GRANT, 2},
        {"unauthorized", answer(401, R"({"error":"access_denied"})"), 401, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        freshSession();
        grantOnce();
        const std::size_t before = standIn().received().size();
        // Without a fallback the second answer stays unused. The next case's results rely on the
        // following script() call replacing it.
        standIn().script({c.refreshAnswer, answer(200, kTokens)});
        ASSERT_EQ(fetchAccessToken(), USER_AUTH_SUCCESS);
        EXPECT_EQ(callback(2).status, c.status);
        TEV_FN(lib_, TEV_releaseRef)(&ref_);  // the request has ended once this returns
        EXPECT_EQ(calls_.all().size(), 2u);   // one callback for the request, fallback or not
        EXPECT_EQ(standIn().received().size() - before, c.requests - 1);
    }
}

TEST_F(Handlers, ADeviceGrantWithoutItsTokensStoresNothing) {
    ASSERT_TRUE(asynctest::prepareStore(asynctest::StoreState::principal, kToken, "device-1"));
    const std::string before = storedProfile();
    standIn().script({answer(200, R"({"access_token":"AT","userId":"user-1"})")});
    ASSERT_EQ(fetchAccessToken(), USER_AUTH_SUCCESS);
    // HTTP 200 alone is not enough: this answer has an access token and a user but no refresh
    // token, and the callback reports an error although the export started the request
    // successfully.
    EXPECT_EQ(callback(1).status, TEV_ERROR_IN_GET_AUTH_DATA_FROM_IDP);
    // Compared with the earlier text and not with an empty string, so the check holds whatever
    // profile the prepared store contains.
    EXPECT_EQ(storedProfile(), before);
}

TEST_F(Handlers, AKeyIsExchangedForTokensAndAnsweredWithTheDocument) {
    struct Case {
        const char* answer;
        int status;
    };
    // Each case drops one more field: with user and refresh token the exchange succeeds, without
    // the refresh token it ends in the device-token error, and without the user in the auth-data
    // error. The two failures still come with a TEVLibData document.
    const Case cases[] = {
        {R"({"userId":"user-1","refresh_token":"RT-9"})", USER_AUTH_SUCCESS},
        {R"({"userId":"user-1"})", TEV_ERROR_IN_GET_DEVICE_TOKEN_FROM_IDP},
        {R"({"name":"nobody"})", TEV_ERROR_IN_GET_AUTH_DATA_FROM_IDP},
    };
    // One session serves all the cases, so the callback number runs on from case to case.
    std::size_t n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.answer);
        standIn().script({answer(200, c.answer)});
        ASSERT_EQ(keyRequest("<clientId>client-1</clientId><clientSecret>s&amp;1</clientSecret><key>K-1</key>"
                             "<scope>openid</scope>"),
                  USER_AUTH_SUCCESS);
        const auto call = callback(++n);
        EXPECT_EQ(call.status, c.status);
        EXPECT_THAT(call.text, StartsWith("<TEVLibData>"));
        const auto sent = standIn().received().back();
        EXPECT_EQ(sent.body, "client_id=client-1&code=K-1&client_secret=s&1&grant_type=authorization_code");
        // The scope travels in this cookie and is absent from the body above.
        EXPECT_EQ(sent.header("Cookie"),
                  "response_type=code;scope=openid;client_id=client-1;domain_id=KestaID;redirect_uri=qel-app1://path;");
    }
    EXPECT_THAT(calls_.all()[0].text, HasSubstr("USER_AUTH_SUCCESS"));
    EXPECT_EQ(storedProfile(), "");  // this grant keeps nothing on the machine
}

// Characters XML cannot carry, from the server's error string, its answer or
// a profile field, are left out; the document stays well-formed and keeps the rest.
TEST_F(Handlers, ServerTextWithControlCharactersStillGivesAWellFormedDocument) {
    struct Case {
        int httpStatus;
        const char* answer;
        const char* query;
        const char* expected;
    };
    const Case cases[] = {
        {200, R"({"error":"bad_\u0001x"})", "TEVLibData/response/responseStatus", "bad_x"},
        {500, "oops \x01<b>\x1F end", "TEVLibData/response/responseData", "oops <b> end"},
        {200, R"({"userId":"user-1","refresh_token":"RT-9","name":"A\u0001nn \uffffLee"})",
         "TEVLibData/profileData/UserData/Name", "Ann Lee"},
    };
    std::size_t n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.answer);
        standIn().script({answer(c.httpStatus, c.answer)});
        ASSERT_EQ(keyRequest("<clientId>client-1</clientId><clientSecret>s1</clientSecret><key>K-1</key>"
                             "<scope>openid</scope>"),
                  USER_AUTH_SUCCESS);
        const auto call = callback(++n);
        const auto document = platform::XmlDocument::parse(call.text);
        ASSERT_TRUE(document) << call.text;
        // A missing node shows up as "(none)" in the failure message instead of reading an empty
        // optional.
        EXPECT_EQ(document->firstText(c.query).value_or("(none)"), c.expected);
    }
}

TEST_F(Handlers, ADeviceTokenFromTheCallersDocumentBecomesThePrincipal) {
    // Installed before the request, since the identity update is expected to find the helper while
    // the request is handled.
    const auto helper = vorutest::installHelper(vorutest::wqnFolder());
    standIn().script({answer(200, kTokens)});
    ASSERT_EQ(keyRequest("<clientId>client-1</clientId><clientSecret>s</clientSecret><deviceToken>" + kToken +
                         "</deviceToken><deviceId>device-7</deviceId><scope>openid</scope>"),
              USER_AUTH_SUCCESS);
    const auto call = callback(1);
    EXPECT_EQ(call.status, USER_AUTH_SUCCESS);
    EXPECT_THAT(call.text, StartsWith("<TEVLibData>"));
    // The helper's record has its own wait, because the callback says nothing about whether the
    // helper has written it.
    auto record = vorutest::waitForRecord(helper);
    ASSERT_TRUE(record);
    ASSERT_GE(record->args.size(), 2u);
    EXPECT_EQ(record->args[1], "--updateidentity");
    std::string token, id;
    EXPECT_EQ(getPrincipalFromSecureStore(getSecureStoreMutex(), token, id), 0);
    EXPECT_EQ(token, kToken);
    EXPECT_EQ(id, "device-7");
}

TEST_F(Handlers, ThePasswordLoginFormEncodesItsValuesButNotTheLocale) {
    const std::string document =
        "<kfaArgs><userName>J\xC3\xBCrgen</userName><userPassword>p&amp;=+ q</userPassword><clientId>client-1"
        "</clientId><clientSecret>secret-1</clientSecret><deviceId>device-1</deviceId><deviceName>my pc</deviceName>"
        "<scope>openid email</scope><locale>de_DE</locale></kfaArgs>";
    struct Case {
        std::string answer;
        int status;
    };
    // An error string gives 89, a device token without a user fails at saving, and the full answer
    // succeeds. The full one comes last, so the principal read after the loop is the one it
    // stored.
    const Case cases[] = {
        {R"({"error":"invalid_credentials"})", 89},
        {R"({"device_token":"DT-x"})", TEV_ERROR_IN_SAVE_USER_DATA},
        {R"({"userId":"user-1","device_token":")" + kToken + "\"}", USER_AUTH_SUCCESS},
    };
    std::size_t n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.answer);
        standIn().script({answer(200, c.answer)});
        ASSERT_EQ(TEV_FN(lib_, TEV_QPLLogin)(ref_, document.c_str(), &Calls::record), USER_AUTH_SUCCESS);
        const auto call = callback(++n);
        EXPECT_EQ(call.status, c.status);
        // Unlike the key exchange, the login hands the server's answer back unchanged, on failure
        // too.
        EXPECT_EQ(call.text, c.answer);
        const auto sent = standIn().received().back();
        EXPECT_EQ(sent.target, "/tev/login/v1/device");
        // XML decoding comes first, then form encoding: p&amp;=+ q becomes p&=+ q and then
        // p%26%3d%2b+q. The two UTF-8 bytes of the u-umlaut become %c3%bc, with lower-case digits.
        // The fields have an order of their own: device_name is last here but precedes the scope
        // in the document.
        EXPECT_EQ(sent.body,
                  "username=J%c3%bcrgen&password=p%26%3d%2b+q&client_id=client-1&client_secret=secret-1"
                  "&device_id=device-1&scope=openid+email&locale=de_DE&device_name=my+pc");
    }
    std::string token, id;
    EXPECT_EQ(getPrincipalFromSecureStore(getSecureStoreMutex(), token, id), 0);
    EXPECT_EQ(token, kToken);
}

// The login stores the device identifier as given and hands the companion
// helper its form-encoded text.
TEST_F(Handlers, TheLoginStoresTheDeviceIdAsGivenAndHandsTheHelperItsEncodedForm) {
    const auto helper = vorutest::installHelper(vorutest::wqnFolder());
    const std::string document =
        "<kfaArgs><userName>ann</userName><userPassword>pw</userPassword><clientId>client-1</clientId>"
        "<clientSecret>secret-1</clientSecret><deviceId>dev 1/x</deviceId><scope>openid</scope></kfaArgs>";
    standIn().script({answer(200, R"({"userId":"user-1","device_token":")" + kToken + "\"}")});
    ASSERT_EQ(TEV_FN(lib_, TEV_QPLLogin)(ref_, document.c_str(), &Calls::record), USER_AUTH_SUCCESS);
    ASSERT_EQ(callback(1).status, USER_AUTH_SUCCESS);
    // The space of "dev 1/x" becomes + and the slash %2f. The store check below expects the raw
    // text, the helper check the encoded one.
    EXPECT_THAT(standIn().received().at(0).body, HasSubstr("&device_id=dev+1%2fx&"));
    std::string token, id;
    EXPECT_EQ(getPrincipalFromSecureStore(getSecureStoreMutex(), token, id), 0);
    EXPECT_EQ(token, kToken);
    EXPECT_EQ(id, "dev 1/x");
    const auto record = vorutest::waitForRecord(helper);
    ASSERT_TRUE(record);
    EXPECT_THAT(record->document, HasSubstr("<deviceid>dev+1%2fx</deviceid>"));
}

TEST_F(Handlers, AContinueTokenIsAskedForTheTargetClient) {
    // Both answers are queued at once: the first call gets the 200, the second the 400.
    standIn().script({answer(200, R"({"jump":"https://jump"})"), answer(400, R"({"error":"invalid_client"})")});
    auto fetch = TEV_FN(lib_, TEV_fetchContinueToken);
    ASSERT_EQ(fetch(ref_, "AT-1", "target-1", "", "", "", "de_DE", &Calls::record), USER_AUTH_SUCCESS);
    EXPECT_EQ(callback(1).status, USER_AUTH_SUCCESS);
    EXPECT_EQ(calls_.all()[0].text, R"({"jump":"https://jump"})");
    const auto sent = standIn().received().at(0);
    EXPECT_EQ(sent.target, "/tev/jumptoken/v1");
    // The empty redirect address, scope and response type leave no field behind, not even an empty
    // one. The target client also serves as client_id and in the header.
    EXPECT_EQ(sent.body, "bearer_token=AT-1&target_client_id=target-1&client_id=target-1&locale=de_DE");
    EXPECT_EQ(sent.header("X-TEV-ClientId"), "target-1");

    ASSERT_EQ(fetch(ref_, "AT-1", "target-1", "app://back", "openid,x", "code", "de_DE", &Calls::record),
              USER_AUTH_SUCCESS);
    // The error string in the answer decides the status, not the HTTP code 400. The export itself
    // had reported a successful start.
    EXPECT_EQ(callback(2).status, TEV_ERROR_INVALID_CLIENT);
    EXPECT_EQ(standIn().received().at(1).body,
              "bearer_token=AT-1&target_client_id=target-1&client_id=target-1&target_redirect_uri=app://back"
              "&target_scope=openid,x&target_response_type=code&locale=de_DE");
}

TEST_F(Handlers, ARevocationSignsOutLocallyWhateverTheServerSays) {
    // A fresh session has no grant: nothing is sent.
    ASSERT_TRUE(asynctest::prepareStore(asynctest::StoreState::principal, kToken, "device-1"));
    auto revoke = TEV_FN(lib_, TEV_revokeDeviceToken);
    // The stored principal alone does not cause a request; the session would need tokens from a
    // grant of its own.
    ASSERT_EQ(revoke(ref_, "user-1", "client-1", nullptr, &Calls::record), USER_AUTH_SUCCESS);
    EXPECT_EQ(callback(1).status, USER_AUTH_SUCCESS);
    EXPECT_EQ(calls_.all()[0].text, "");
    EXPECT_TRUE(standIn().received().empty());

    // After a grant the token is revoked on the server; a refusal there still signs out here.
    freshSession();
    grantOnce();
    standIn().script({answer(401, R"({"error":"unauthorized"})")});
    ASSERT_EQ(revoke(ref_, "user-1", "client-1", nullptr, &Calls::record), USER_AUTH_SUCCESS);
    // The new session restarted the count, so the grant was callback 1 and this is the revocation.
    // Its status is success despite the 401, while the server's text is still passed on.
    const auto call = callback(2);
    EXPECT_EQ(call.status, USER_AUTH_SUCCESS);
    EXPECT_EQ(call.text, R"({"error":"unauthorized"})");
    const auto sent = standIn().received().back();
    // The token and client go in the query string of the target, and the body stays empty.
    EXPECT_EQ(sent.target, "/tev/invalidate_token/v1?token_type=device_token&token=" + kToken +
                               "&client_id=client-1&cascading=all");
    EXPECT_EQ(sent.body, "");
    std::string token, id;
    // A nonzero result means that no principal could be read: the sign-out removed it together
    // with the profile.
    EXPECT_NE(getPrincipalFromSecureStore(getSecureStoreMutex(), token, id), 0);
    EXPECT_EQ(storedProfile(), "");
}

// A revocation leaves the session without its tokens: the handler empties them
// after the request, and the export already when no device token is stored.
// Either way the next grant of the session is the device-token grant again.
TEST_F(Handlers, ARevocationEmptiesTheSessionsTokenFields) {
    auto revoke = TEV_FN(lib_, TEV_revokeDeviceToken);
    // With the principal stored again, the session's next grant (the n-th
    // callback, the request-th request) is the device-token grant.
    const auto nextGrantIsTheDeviceGrant = [&](std::size_t n, std::size_t request) {
        ASSERT_TRUE(asynctest::prepareStore(asynctest::StoreState::principal, kToken, "device-1"));
        standIn().script({answer(200, kTokens)});
        ASSERT_EQ(fetchAccessToken(), USER_AUTH_SUCCESS);
        ASSERT_EQ(callback(n).status, USER_AUTH_SUCCESS);
        ASSERT_EQ(standIn().received().size(), request);
        EXPECT_THAT(standIn().received().back().body, StartsWith("grant_type=device&"));
    };
    grantOnce();  // the session now holds a refresh token for client-1, user-1, openid
    standIn().script({answer(200, "{}")});
    ASSERT_EQ(revoke(ref_, "user-1", "client-1", nullptr, &Calls::record), USER_AUTH_SUCCESS);
    ASSERT_EQ(callback(2).status, USER_AUTH_SUCCESS);
    ASSERT_EQ(standIn().received().size(), 2u);
    // So far the grant and the revocation made two callbacks and two requests, so this grant is
    // the third of both.
    nextGrantIsTheDeviceGrant(3, 3);

    // The session holds its tokens again; with no principal stored the export
    // empties them itself, so the handler has no token to revoke on the server.
    ASSERT_TRUE(asynctest::prepareStore(asynctest::StoreState::noPrincipal, kToken, "device-1"));
    ASSERT_EQ(revoke(ref_, "user-1", "client-1", nullptr, &Calls::record), USER_AUTH_SUCCESS);
    EXPECT_EQ(callback(4).status, USER_AUTH_SUCCESS);
    // The fourth callback came without a request, so the count is still 3 and the last grant is
    // callback 5 but request 4.
    EXPECT_EQ(standIn().received().size(), 3u);
    nextGrantIsTheDeviceGrant(5, 4);
}

}  // namespace
