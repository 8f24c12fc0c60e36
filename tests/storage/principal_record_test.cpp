/*
 * Checks the stored text form of a principal record in both directions. Fixed records are
 * serialized and either compared with an exact layout or parsed and read back. Hand-written texts
 * go through parseJson to DeserializeStoredPrincipal, which must give the expected fields or
 * throw. Parsing is kept apart from reading, so a throw expected in the table comes from the
 * reader and not from the syntax of the text.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <memory>
#include <string>

#include <json/json.h>

#include "storage/principal_record.h"
#include "support/test_root.h"

namespace {

using namespace kesta::vor::internal;

Json::Value parseJson(const std::string& text) {
    const Json::CharReaderBuilder builder;
    const std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    Json::Value value;
    std::string errors;
    // A failed parse is recorded but does not end the test, so the caller still gets a value back.
    EXPECT_TRUE(reader->parse(text.data(), text.data() + text.size(), &value, &errors)) << text << ": " << errors;
    return value;
}

class PrincipalRecord : public testsupport::HermeticTest {};

TEST_F(PrincipalRecord, PrintsMembersSortedByKeyInTheDefaultLayout) {
    // The two timestamps differ in their last digits, so swapped members would show in the printed
    // text.
    const UserPrincipalStoredEntity record("VOR_CREATOR_ID", 1700000000123, 1700000000456, "h.p.s", "aWQ=");
    // Starts non-empty, so the exact comparison also shows that Serialize replaces the output
    // instead of appending to it.
    std::string text = "previous contents";
    ASSERT_TRUE(record.Serialize(text));
    EXPECT_EQ(text,
              "{\n"
              "\t\"creationTimestamp\" : 1700000000123,\n"
              "\t\"creatorId\" : \"VOR_CREATOR_ID\",\n"
              "\t\"deviceToken\" : \"h.p.s\",\n"
              "\t\"identifierForTEVInteraction\" : \"aWQ=\",\n"
              "\t\"modificationTimestamp\" : 1700000000456\n"
              "}");
}

TEST_F(PrincipalRecord, ReadsBackWhatItWrote) {
    // 18446744073709551615 fits neither a signed 64-bit integer nor, exactly, a double, so a
    // detour through either type would change it.
    constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
    // The last record needs escapes for its quotes, backslash and newline, and its identifier is
    // one two-byte UTF-8 character that must come back as the same bytes.
    const UserPrincipalStoredEntity cases[] = {
        {"VOR_CREATOR_ID", 1700000000123, 1700000000456, "eyJhbGciOiJIUzI1NiJ9.eyJ1c2VyX2lkIjoidSJ9.c2ln", "aWQ="},
        {"", 0, 0, "", ""},
        {"VOR_CREATOR_ID", kMax, kMax, "a \"quoted\" \\ token\n", "\xC3\xA9"},
    };
    for (const auto& written : cases) {
        std::string text;
        ASSERT_TRUE(written.Serialize(text));
        const auto read = DeserializeStoredPrincipal(parseJson(text));
        ASSERT_NE(read, nullptr);
        EXPECT_EQ(read->creatorId, written.creatorId);
        EXPECT_EQ(read->creationTimestamp, written.creationTimestamp);
        EXPECT_EQ(read->modificationTimestamp, written.modificationTimestamp);
        EXPECT_EQ(read->deviceToken, written.deviceToken);
        EXPECT_EQ(read->identifierForTEVInteraction, written.identifierForTEVInteraction);
    }
}

enum class Outcome { Reads, Throws };

// The defaults of the expected fields are what absent and null members must read as, so a Reads
// row that leaves them out still checks them. A Throws row does not use them.
struct StoredCase {
    const char* what;
    std::string text;
    Outcome outcome;
    // What a read gives.
    std::string creatorId = {};
    std::uint64_t creationTimestamp = 0;
    std::uint64_t modificationTimestamp = 0;
    std::string deviceToken = {};
    std::string identifier = {};
};

TEST_F(PrincipalRecord, ReadsStoredTextsOfEveryForm) {
    // Scalars convert to text, so 5 reads as "5" and true as "true", but a timestamp given as text
    // is not converted and throws. The unknown member extra is ignored. A null document reads like
    // an empty object, while an array, text or number as the document throws.
    const StoredCase cases[] = {
        {"compact, other order", R"({"identifierForTEVInteraction":"aWQ=","modificationTimestamp":2,)"
                                 R"("deviceToken":"h.p.s","creationTimestamp":1,"creatorId":"C","extra":[1]})",
         Outcome::Reads, "C", 1, 2, "h.p.s", "aWQ="},
        {"empty object", "{}", Outcome::Reads},
        {"null document", "null", Outcome::Reads},
        {"null members", R"({"creatorId":null,"creationTimestamp":null})", Outcome::Reads},
        {"creatorId a number", R"({"creatorId":5})", Outcome::Reads, "5"},
        {"deviceToken a boolean", R"({"deviceToken":true})", Outcome::Reads, "", 0, 0, "true"},
        {"creationTimestamp negative", R"({"creationTimestamp":-1})", Outcome::Throws},
        {"creationTimestamp a text", R"({"creationTimestamp":"1700000000123"})", Outcome::Throws},
        {"modificationTimestamp negative", R"({"modificationTimestamp":-1})", Outcome::Throws},
        {"modificationTimestamp an object", R"({"modificationTimestamp":{}})", Outcome::Throws},
        {"creatorId an object", R"({"creatorId":{}})", Outcome::Throws},
        {"deviceToken an array", R"({"deviceToken":["h","p","s"]})", Outcome::Throws},
        {"identifier an object", R"({"identifierForTEVInteraction":{"a":1}})", Outcome::Throws},
        {"document an array", "[]", Outcome::Throws},
        {"document a text", R"("text")", Outcome::Throws},
        {"document a number", "42", Outcome::Throws},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const Json::Value value = parseJson(c.text);
        if (c.outcome == Outcome::Throws) {
            EXPECT_THROW(DeserializeStoredPrincipal(value), Json::Exception);
            continue;
        }
        const auto read = DeserializeStoredPrincipal(value);
        // Ends the test on null, because the checks below dereference the pointer.
        ASSERT_NE(read, nullptr);
        EXPECT_EQ(read->creatorId, c.creatorId);
        EXPECT_EQ(read->creationTimestamp, c.creationTimestamp);
        EXPECT_EQ(read->modificationTimestamp, c.modificationTimestamp);
        EXPECT_EQ(read->deviceToken, c.deviceToken);
        EXPECT_EQ(read->identifierForTEVInteraction, c.identifier);
    }
}

}  // namespace
