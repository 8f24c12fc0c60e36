// The HTTPS stand-in itself, as the tests, the sign-in example and the
// benchmarks use it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/https_client.h"
#include "support/https_stand_in.h"
#include "support/test_root.h"

namespace {

using testsupport::answer;

// Keeps what a caller would look at. status stays 0 when no headers arrive, and errors stays empty
// unless a failure is reported, so a refused handshake shows up in both.
struct Answer : platform::HttpsEvents {
    std::uint32_t status = 0;
    std::string body;
    std::vector<std::string> errors;
    void onHeaders(std::uint32_t s, const std::string&) override { status = s; }
    bool onData(const char* data, std::size_t size) override {
        body.append(data, size);
        return true;
    }
    void onComplete() override {}
    void onSecureFailure(std::uint32_t flags) override { errors.push_back("secure " + std::to_string(flags)); }
    void onRequestError(platform::ErrorCode error) override { errors.push_back("error " + std::to_string(error)); }
};

Answer send(const testsupport::HttpsStandIn& standIn, const std::string& host, const std::string& path) {
    platform::HttpsRequest r;
    r.host = host;
    r.verb = "POST";
    r.path = path;
    r.body = "grant_type=device";
    r.connectTo = {host + ":443:127.0.0.1:" + std::to_string(standIn.port())};
    r.caFile = standIn.caFile().string();
    Answer got;
    platform::sendHttpsRequest(r, got);
    return got;
}

class HttpsStandIn : public testsupport::HermeticTest {};

TEST_F(HttpsStandIn, AResponderAnswersEachRequestByWhatItAsks) {
    testsupport::HttpsStandIn standIn(root_.path() / "stand-in");
    // Queued before the responder is set, and not used up while the responder answers; the last
    // check of this test relies on that.
    standIn.script({answer(500, "scripted")});
    standIn.setResponder([&standIn](const testsupport::ReceivedRequest& request) {
        // It may look at what was received: the request itself is there already.
        const std::string seen = std::to_string(standIn.received().size());
        if (request.target == "/tev/token/v1") return answer(200, request.body + " #" + seen);
        return answer(404, "none #" + seen);
    });
    const Answer token = send(standIn, testsupport::kStandInHost, "/tev/token/v1");
    EXPECT_EQ(token.status, 200u);
    EXPECT_EQ(token.body, "grant_type=device #1");
    const Answer other = send(standIn, testsupport::kStandInHost, "/elsewhere");
    EXPECT_EQ(other.status, 404u);
    EXPECT_EQ(other.body, "none #2");
    ASSERT_EQ(standIn.received().size(), 2u);
    EXPECT_EQ(standIn.received()[1].target, "/elsewhere");

    // Without a responder the script is in force again.
    standIn.setResponder(nullptr);
    // The same target as the first request now gets the queued answer, so the two requests in
    // between did not consume it.
    EXPECT_EQ(send(standIn, testsupport::kStandInHost, "/tev/token/v1").body, "scripted");
}

TEST_F(HttpsStandIn, OneCertificateServesEveryHostItWasMadeFor) {
    testsupport::HttpsStandIn standIn(root_.path() / "stand-in",
                                      std::vector<std::string>{testsupport::kStandInHost, "identity.kesta.com"});
    for (const std::string host : {testsupport::kStandInHost, "identity.kesta.com"}) {
        SCOPED_TRACE(host);
        const Answer got = send(standIn, host, "/");
        EXPECT_TRUE(got.errors.empty());
        EXPECT_EQ(got.status, 200u);
    }
    EXPECT_FALSE(send(standIn, "other.test.invalid", "/").errors.empty());  // a name it was not made for
    // Two and not three: the client gave up on the certificate before it sent the last request.
    EXPECT_EQ(standIn.received().size(), 2u);
}

TEST_F(HttpsStandIn, StampsRequestsWithTheClockItIsGiven) {
    testsupport::HttpsStandIn standIn(root_.path() / "stand-in");
    // A fixed value lets the stamp be compared exactly, with no allowance for time passing.
    standIn.setClock([]() -> std::int64_t { return 42; });
    send(standIn, testsupport::kStandInHost, "/");
    ASSERT_EQ(standIn.received().size(), 1u);
    EXPECT_EQ(standIn.received()[0].receivedAtMillis, 42);
}

}  // namespace
