/*
 * Fixes the results of small conversion, copy, path, time and encoding helpers at their edges:
 * null against empty input, ill-formed text, extreme integers and buffers one character too small.
 * The helpers report through a bool, an output argument and a log line, and the tests look at
 * these together, since a failed call may have to leave its output alone. Log checks rely on a
 * cursor created before the call, so that earlier lines are not counted.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <climits>
#include <cstdint>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "core/legacy_utilities.h"
#include "core/legacy_utilities_fixture.h"
#include "platform/paths.h"
#include "platform/text.h"
#include "support/log_reader.h"

namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;

class LegacyUtilities : public testsupport::LegacyUtilFixture {};

TEST_F(LegacyUtilities, ConversionsFailOnlyForAMissingInput) {
    testsupport::LogCursor log;
    std::wstring wide = L"kept";
    // The input may be a pointer or a std::string, so the cast settles which of them the null
    // stands for. On failure the output keeps its old text.
    EXPECT_FALSE(utilUtf8ToWide(static_cast<const char*>(nullptr), wide));
    EXPECT_EQ(wide, L"kept");
    std::string narrow = "kept";
    EXPECT_FALSE(utilWideToUtf8(nullptr, narrow));
    EXPECT_EQ(narrow, "kept");
    // The two directions report a null differently, one as a warning and the other as information,
    // and each writes a single line.
    EXPECT_THAT(log.newMessages("WARN"), ElementsAre("Input Array is null, can't convert  "));
    EXPECT_THAT(log.newMessages("INFO"), ElementsAre("Failed to convert wide path to multibyte::87  "));

    EXPECT_TRUE(utilUtf8ToWide("h\xC3\xA9llo", wide));
    EXPECT_EQ(wide, L"h\u00e9llo");
    EXPECT_TRUE(utilWideToUtf8(L"h\u00e9llo", narrow));
    EXPECT_EQ(narrow, "h\xC3\xA9llo");
    // Empty is not missing: the call succeeds and clears the text left by the call before.
    EXPECT_TRUE(utilWideToUtf8(L"", narrow));
    EXPECT_EQ(narrow, "");
}

// Ill-formed text converts with U+FFFD in place of each bad sequence.
TEST_F(LegacyUtilities, IllFormedTextConvertsWithReplacementCharacters) {
    testsupport::LogCursor log;
    std::wstring wide;
    // E9 opens a three-byte sequence in UTF-8, but the string ends there, so the lone byte becomes
    // one U+FFFD.
    EXPECT_TRUE(utilUtf8ToWide(std::string("Caf\xE9"), wide));
    EXPECT_EQ(wide, L"Caf\uFFFD");
    EXPECT_TRUE(utilUtf8ToWide("\xC3", wide));
    EXPECT_EQ(wide, L"\uFFFD");
    // A surrogate code point written as UTF-8, as a JSON reader makes of "\udc00".
    EXPECT_TRUE(utilUtf8ToWide("A\xED\xB0\x80" "B", wide));
    EXPECT_EQ(wide.front(), L'A');
    EXPECT_EQ(wide.back(), L'B');
    // How many U+FFFD stand for the three bad bytes is left open; the check is that nothing else
    // appears between A and B.
    EXPECT_EQ(wide.find_first_not_of(L"AB\uFFFD"), std::wstring::npos);
    std::string narrow;
    const wchar_t lone[] = {L'A', static_cast<wchar_t>(0xD800), L'B', 0};
    EXPECT_TRUE(utilWideToUtf8(lone, narrow));
    // The literal is split because B is a hex digit and would otherwise be read as part of the
    // escape before it.
    EXPECT_EQ(narrow, "A\xEF\xBF\xBD" "B");
    EXPECT_TRUE(log.newMessages("INFO").empty());
}

TEST_F(LegacyUtilities, GuidStringsAreFreshBracedUpperCase) {
    std::wstring a, b;
    ASSERT_TRUE(utilCreateGuidString(a));
    ASSERT_TRUE(utilCreateGuidString(b));
    EXPECT_NE(a, b);
    const std::wregex form(L"\\{[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}\\}");
    EXPECT_TRUE(std::regex_match(a, form)) << *platform::wideToUtf8(a);
}

TEST_F(LegacyUtilities, NumberTexts) {
    // INT32_MIN has no positive counterpart in 32 bits, so a conversion that negates first would
    // overflow.
    const std::pair<std::int32_t, std::wstring> ints[] = {{0, L"0"}, {-42, L"-42"}, {INT32_MIN, L"-2147483648"}};
    for (const auto& [value, text] : ints) {
        std::wstring out;
        EXPECT_TRUE(utilIntToWString(value, out));
        EXPECT_EQ(out, text);
    }
    // The middle value does not fit in 32 bits and would come out changed if it were narrowed on
    // the way.
    const std::pair<std::int64_t, std::string> longs[] = {
        {0, "0"}, {13385000000, "13385000000"}, {INT64_MIN, "-9223372036854775808"}};
    for (const auto& [value, text] : longs) {
        std::string out;
        EXPECT_TRUE(utilInt64ToString(value, out));
        EXPECT_EQ(out, text);
    }
}

TEST_F(LegacyUtilities, BoundedCopy) {
    struct Case {
        bool nullDst, nullSrc;
        std::int32_t dstLength, srcLength;
        bool ok;
        const char* logged;  // ERROR line, or nullptr
    };
    // Three characters need four places because of the terminator. A length of 2 is refused up
    // front, 3 passes that check but fails in the copy itself, and 4 is the smallest that works,
    // so each failure has its own message.
    const Case cases[] = {
        {true, false, 8, 3, false, "srcPtr or dstPtr is NULL while performing utilStrCpy"},
        {false, true, 8, 3, false, "srcPtr or dstPtr is NULL while performing utilStrCpy"},
        {false, false, 0, 3, false, "destination length is zero while performing utilStrCpy"},
        {false, false, 2, 3, false, "insufficient destination buffer while performing utilStrCpy"},
        {false, false, 3, 3, false, "Failed to Copy SrcStr to DestStr while performing utilStrCpy, error:34"},
        {false, false, 4, 3, true, nullptr},
        {false, false, 8, 3, true, nullptr},
    };
    for (const auto& c : cases) {
        // A new cursor for each row keeps the errors of earlier rows out of the comparison.
        testsupport::LogCursor log;
        char dst[8] = "zzzzzzz";
        const bool ok = utilStrCpy(c.nullDst ? nullptr : dst, c.dstLength, c.nullSrc ? nullptr : "abc", c.srcLength);
        EXPECT_EQ(ok, c.ok) << c.dstLength;
        if (ok) {
            EXPECT_STREQ(dst, "abc");
        }
        if (c.logged) {
            EXPECT_THAT(log.newMessages("ERROR"), ElementsAre(c.logged));
        } else {
            EXPECT_TRUE(log.newMessages("ERROR").empty());
        }
    }
    // Only the characters before the source's terminator are copied.
    char dst[4] = "zzz";
    // Lengths 4 and 4 look like the failing row with 3 and 3, but "ab" ends after two characters,
    // so it fits with its terminator.
    EXPECT_TRUE(utilStrCpy(dst, 4, "ab", 4));
    EXPECT_STREQ(dst, "ab");
}

TEST_F(LegacyUtilities, RemoveFileSpec) {
    struct Case {
        std::wstring in;
        bool ok;
        std::wstring out;
    };
    // A trailing slash counts as an empty last part, so "/x/y/" loses just the slash. "/x" keeps
    // its root, and a bare name becomes empty yet succeeds. With nothing to remove the result is
    // false and the path stays as it was.
    const Case cases[] = {
        {L"/x/y.so", true, L"/x"},
        {L"/x/y/", true, L"/x/y"},
        {L"/x", true, L"/"},
        {L"y.so", true, L""},
        {L"/", false, L"/"},
        {L"", false, L""},
    };
    for (const auto& c : cases) {
        std::wstring path = c.in;
        EXPECT_EQ(utilRemoveFileSpec(path), c.ok) << *platform::wideToUtf8(c.in);
        EXPECT_EQ(path, c.out);
    }
    testsupport::LogCursor log;
    std::wstring root = L"/";
    EXPECT_FALSE(utilRemoveFileSpec(root));
    EXPECT_THAT(log.newMessages("ERROR"), ElementsAre("Failed to remove file spec error:87"));
}

TEST_F(LegacyUtilities, CurrentTimeCountsFrom1601) {
    const auto unixSeconds = std::chrono::duration_cast<std::chrono::seconds>(
                                 std::chrono::system_clock::now().time_since_epoch())
                                 .count();
    const std::int64_t value = utilGetCurrentTimeInSeconds();
    // The system clock was read first, so the value cannot be smaller once the 11644473600 seconds
    // between 1601 and 1970 are taken off. The upper bound leaves two seconds for a slow run.
    EXPECT_GE(value - 11644473600, unixSeconds);
    EXPECT_LE(value - 11644473600, unixSeconds + 2);
}

TEST_F(LegacyUtilities, FoldersUnderCommonProgramFiles) {
    // The base folder is asked of the platform layer, so what is fixed here is the part below it.
    const fs::path common = platform::commonProgramFilesX86Folder();
    std::wstring r3, wqn;
    ASSERT_TRUE(utilGetR3Path(r3));
    ASSERT_TRUE(utilGetWQNPath(wqn));
    EXPECT_EQ(r3, wide(common / "Kesta" / "EMRA" / "Zolan" / "R3"));
    EXPECT_EQ(wqn, wide(common / "Kesta" / "Kesta Desktop Common" / "WQN"));
}

TEST_F(LegacyUtilities, ModuleDirectoryIsTheFolderOfTheCodesFile) {
    // The tests link the library's code into their own program.
    std::wstring folder;
    ASSERT_TRUE(utilGetModuleDirectory(folder));
    // The link /proc/self/exe leads to the file of the running program, whatever folder the tests
    // were started from.
    EXPECT_EQ(folder, wide(fs::read_symlink("/proc/self/exe").parent_path()));
}

TEST_F(LegacyUtilities, UrlEncodeAppendsTheFormEncoding) {
    std::string out = "user=";
    // The text already in `out` stays in front. A space becomes +, & becomes %26, the two bytes of
    // the accented letter become %c3%a9 in lower case, and ~ is left alone.
    EXPECT_TRUE(urlEncode("a b&\xC3\xA9~", out));
    EXPECT_EQ(out, "user=a+b%26%c3%a9~");
}

}  // namespace
