/*
 * Runs DeviceTokenParser over well-formed and broken tokens and checks its result together with
 * the four strings it fills. The cases vary the number of dot-separated parts and the encoding and
 * content of the payload. On failure the outputs must keep their old values; on success each is
 * written, and is empty where its claim is absent.
 */
#include <gtest/gtest.h>

#include <string>

#include "core/base64.h"
#include "storage/device_token_payload.h"
#include "support/test_root.h"

namespace {

using namespace kesta::vor::internal;

const std::string kHeader = Base64UrlEncode(R"({"alg":"HS256","typ":"JWT"})");
// The tildes and the question mark are there to make the standard alphabet use + or /, and the
// length makes padding necessary.
const std::string kClaims = R"({"id":"i1", "user_id":"u~~~?","device_id":"d1","client_id":"c1"})";

// Base64 works in groups of four characters: six get two =, eight get none.
std::string padded(std::string text) {
    while (text.size() % 4 != 0) text += '=';
    return text;
}

std::string token(const std::string& payload) { return kHeader + "." + payload + ".c2lnbmF0dXJl"; }

struct Claims {
    std::string deviceId, userId, id, clientId;
    bool operator==(const Claims&) const = default;
};

// Matches no claim, so an output written before a failure would show.
const Claims kUntouched{"kept", "kept", "kept", "kept"};
const Claims kAll{"d1", "u~~~?", "i1", "c1"};

struct Case {
    const char* what;
    std::string token;
    bool parsed;
    Claims claims;  // what the outs hold afterwards
};

class DeviceTokenPayload : public testsupport::HermeticTest {};

TEST_F(DeviceTokenPayload, ReadsTheClaimsOfWellFormedTokensOnly) {
    const std::string standardPadded = Base64Encode(kClaims);
    // Stops the test if edited claims no longer make the encodings differ, as the first three rows
    // would then prove nothing.
    ASSERT_NE(standardPadded.find_first_of("+/"), std::string::npos);
    ASSERT_EQ(standardPadded.back(), '=');
    ASSERT_NE(padded(Base64UrlEncode(kClaims)), Base64UrlEncode(kClaims));

    // e30 is the encoding of {}. Five characters, as in e30AA, cannot be base64 because 5 % 4 is
    // 1, and e30A already fills its group, so no = fits. An object as a claim rejects the whole
    // token, even with a good id before it.
    const Case cases[] = {
        {"three parts, base64url unpadded", token(Base64UrlEncode(kClaims)), true, kAll},
        {"three parts, base64url padded", token(padded(Base64UrlEncode(kClaims))), true, kAll},
        {"three parts, standard alphabet padded", token(standardPadded), true, kAll},
        // The splitter drops an empty last piece: "h.p." has two parts, "h.p.s." three.
        {"empty signature", kHeader + "." + Base64UrlEncode(kClaims) + ".", false, kUntouched},
        {"three parts and a trailing dot", token(Base64UrlEncode(kClaims)) + ".", true, kAll},
        {"missing user_id", token(Base64UrlEncode(R"({"id":"i1","device_id":"d1","client_id":"c1"})")), true,
         {"d1", "", "i1", "c1"}},
        {"no claims at all", token(Base64UrlEncode("{}")), true, {}},
        {"numeric claim", token(Base64UrlEncode(R"({"user_id":5})")), true, {"", "5", "", ""}},
        {"empty token", "", false, kUntouched},
        {"one part", Base64UrlEncode(kClaims), false, kUntouched},
        {"two parts", kHeader + "." + Base64UrlEncode(kClaims), false, kUntouched},
        {"four parts", token(Base64UrlEncode(kClaims)) + ".x", false, kUntouched},
        {"empty payload", kHeader + "..c2ln", false, kUntouched},
        {"payload with a foreign character", token("e30!"), false, kUntouched},
        {"payload with a space", token("e30 "), false, kUntouched},
        {"payload of impossible length", token("e30AA"), false, kUntouched},
        {"padding where none fits", token("e30A="), false, kUntouched},
        {"payload not JSON", token(Base64UrlEncode("not json")), false, kUntouched},
        {"payload null", token(Base64UrlEncode("null")), true, {}},
        {"payload an array", token(Base64UrlEncode(R"(["user_id"])")), false, kUntouched},
        {"payload a text", token(Base64UrlEncode(R"("user_id")")), false, kUntouched},
        {"claim an object", token(Base64UrlEncode(R"({"id":"i1","user_id":{"v":"u"}})")), false, kUntouched},
        {"claim an array", token(Base64UrlEncode(R"({"client_id":["c1"]})")), false, kUntouched},
    };
    const DeviceTokenParser parser;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Reset for each row, so no value carries over.
        Claims out = kUntouched;
        EXPECT_EQ(parser.ParseDeviceToken(c.token, out.deviceId, out.userId, out.id, out.clientId), c.parsed);
        EXPECT_EQ(out, c.claims);
    }
}

}  // namespace
