/*
 * Checks the file helpers that read a first line or a whole file, write, empty, append with
 * changed line ends, hide a file and join paths. The tests work in folders below the fixture's
 * root. Write failures are produced by replacing the write entry in the table behind sysCalls(),
 * and the replacement stays in force until resetSysCalls is called.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <unistd.h>

#include "core/file_utilities.h"
#include "platform/hidden_files.h"
#include "platform/unix/syscalls.h"
#include "support/test_root.h"

namespace {

using namespace kesta::vor::internal;
namespace fs = std::filesystem;

class FileUtil : public testsupport::HermeticTest {
protected:
    // Runs even when a fatal assertion leaves a test early, so a failing write does not reach the
    // next test.
    ~FileUtil() override { platform::unix_sys::resetSysCalls(); }
    fs::path common() const { return root_.path() / "machine" / "CommonFilesX86" / "Kesta"; }
};

TEST_F(FileUtil, FirstLineOfAConfigurationFile) {
    // A line ends at LF, and a CR just before it is dropped: "STAGE\r\nsecond\r\n" gives "STAGE".
    // A CR elsewhere is content, so "a\rb\r\n" gives "a\rb". An empty file is a success with an
    // empty line, and the line of 5000 characters must not be cut.
    const std::pair<std::string, std::string> cases[] = {
        {"STAGE\r\nsecond\r\n", "STAGE"}, {"QA\n", "QA"},           {"PROD", "PROD"},
        {"", ""},                         {"a\rb\r\n", "a\rb"},      {"\r\nlater", ""},
        {std::string(5000, 'x') + "\nnext", std::string(5000, 'x')},
    };
    for (const auto& [content, first] : cases) {
        testsupport::writeFile(root_.temp() / "VOR_ENVIRONMENT", content);
        testsupport::writeFile(common() / "VOR_ENVIRONMENT", content);
        std::string fromTemp = "stale", fromCommon = "stale";
        EXPECT_TRUE(ReadFirstLineFromTempFolder("VOR_ENVIRONMENT", fromTemp));
        EXPECT_TRUE(ReadFirstLineFromCommonFilesFolder("VOR_ENVIRONMENT", fromCommon));
        EXPECT_EQ(fromTemp, first);
        EXPECT_EQ(fromCommon, first);
    }
}

TEST_F(FileUtil, MissingFirstLineFileIsFalse) {
    std::string line = "stale";
    EXPECT_FALSE(ReadFirstLineFromTempFolder("VOR_ENVIRONMENT", line));
    // A failed read clears the output, so an old value is not taken for a configured one.
    EXPECT_EQ(line, "");
    EXPECT_FALSE(ReadFirstLineFromCommonFilesFolder("VOR_ENVIRONMENT", line));
}

TEST_F(FileUtil, WholeFilesAreReadWrittenAndEmptied) {
    const fs::path p = root_.temp() / "Kesta User Info";
    const std::string big(9000, 'b');
    EXPECT_TRUE(WriteWholeFile(p.wstring(), "a much longer first content"));
    // The second write replaces the first, so the read below must give the 9000 bytes alone.
    EXPECT_TRUE(WriteWholeFile(p.wstring(), big));
    std::string read;
    EXPECT_TRUE(ReadWholeFile(p.wstring(), read));
    EXPECT_EQ(read, big);
    EXPECT_TRUE(TruncateFile(p.wstring()));
    EXPECT_EQ(testsupport::readFile(p), "");
    EXPECT_FALSE(ReadWholeFile((root_.temp() / "missing").wstring(), read));
    EXPECT_FALSE(WriteWholeFile((root_.temp() / "no" / "folder").wstring(), "x"));
    EXPECT_FALSE(TruncateFile((root_.temp() / "no" / "folder").wstring()));
}

// Calls alternate: the first writes at most 3 bytes, the next fails with a full disk. Of "abcdef"
// only "abc" is written, and a caller that goes on with the rest gets the error. The counter is
// static and runs on between tests, so the next user starts with the short write only after an
// even number of calls.
ssize_t writeThreeThenDiskFull(int fd, const void* buf, size_t n) {
    static int calls = 0;
    if (calls++ % 2 == 0) return ::write(fd, buf, n < 3 ? n : 3);
    errno = ENOSPC;
    return -1;
}

// Reports no progress and no error. A writer that simply repeats until all bytes are out would
// never finish, so zero has to count as a failure.
ssize_t writeNothing(int, const void*, size_t) { return 0; }

TEST_F(FileUtil, AShortWriteIsAFailure) {
    const fs::path p = root_.temp() / "short";
    const fs::path src = root_.temp() / "src";
    testsupport::writeFile(src, "line one\r\nline two\r\n");
    for (auto* write : {&writeThreeThenDiskFull, &writeNothing}) {
        platform::unix_sys::sysCalls().write = write;
        EXPECT_FALSE(WriteWholeFile(p.wstring(), "abcdef"));
        EXPECT_FALSE(AppendFileContent(src.wstring(), p.wstring()));
        // The normal write must be back before the check after the loop, which shows that the same
        // path can be written again.
        platform::unix_sys::resetSysCalls();
    }
    EXPECT_TRUE(WriteWholeFile(p.wstring(), "abcdef"));
    EXPECT_EQ(testsupport::readFile(p), "abcdef");
}

TEST_F(FileUtil, AFailedAppendLeavesTheTargetAsItWas) {
    const fs::path src = root_.temp() / "src";
    const fs::path dst = root_.temp() / "dst";
    testsupport::writeFile(src, "line one\r\nline two\r\n");
    testsupport::writeFile(dst, "earlier\n");
    // Three bytes may be written before the disk-full error, so a failed append must leave no part
    // of the copy behind "earlier\n".
    platform::unix_sys::sysCalls().write = &writeThreeThenDiskFull;
    EXPECT_FALSE(AppendFileContent(src.wstring(), dst.wstring()));
    platform::unix_sys::resetSysCalls();
    EXPECT_EQ(testsupport::readFile(dst), "earlier\n");
}

TEST_F(FileUtil, AppendFileContentTurnsCrLfIntoLf) {
    const fs::path src = root_.temp() / "VORClient_default.log.1";
    const fs::path dst = root_.temp() / "VORClient_default.log";
    // The UTF-8 byte order mark is left out of the copy, and a CR without LF is kept. The literal
    // is split after \xBF because the f of "first" is a hex digit and would be read as part of the
    // escape.
    testsupport::writeFile(src, "\xEF\xBB\xBF" "first\r\nsecond\r\nlone\rcr\n");
    EXPECT_TRUE(AppendFileContent(src.wstring(), dst.wstring()));
    EXPECT_EQ(testsupport::readFile(dst), "first\nsecond\nlone\rcr\n");
    EXPECT_TRUE(AppendFileContent(src.wstring(), dst.wstring()));
    EXPECT_EQ(testsupport::readFile(dst), "first\nsecond\nlone\rcr\nfirst\nsecond\nlone\rcr\n");
    EXPECT_FALSE(AppendFileContent((root_.temp() / "missing").wstring(), dst.wstring()));
}

TEST_F(FileUtil, AppendFileContentCopiesPieceByPieceAcrossTheirEdges) {
    const fs::path src = root_.temp() / "src";
    const fs::path dst = root_.temp() / "dst";
    struct Case {
        const char* name;
        std::string source;
        std::string copy;
    };
    // With 65535 characters in front, the CR is byte 65536 and the LF byte 65537. A reader taking
    // 65536 bytes at a time sees them in different pieces and must hold the CR back until it knows
    // what follows.
    const std::string piece(65535, 'x');
    const Case cases[] = {
        {"CR LF across the edge", piece + "\r\nnext\r\n", piece + "\nnext\n"},
        {"lone CR at the edge", piece + "\rnext", piece + "\rnext"},
        {"CR ends the file", "last\r", "last\r"},
        {"only part of a mark", "\xEF\xBB", "\xEF\xBB"},
        {"many pieces", std::string(300000, 'y') + "\r\n", std::string(300000, 'y') + "\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testsupport::writeFile(src, c.source);
        // The helper adds to an existing file, so the copy from the previous case has to go first.
        fs::remove(dst);
        ASSERT_TRUE(AppendFileContent(src.wstring(), dst.wstring()));
        EXPECT_EQ(testsupport::readFile(dst), c.copy);
    }
}

TEST_F(FileUtil, HiddenAttribute) {
    const fs::path p = root_.temp() / "Kesta User Info";
    testsupport::writeFile(p, "x");
    SetHiddenAttribute(p.wstring());
    EXPECT_TRUE(platform::isHidden(p));
    // A missing file must be tolerated, and the call must not create a hidden one.
    SetHiddenAttribute((root_.temp() / "missing").wstring());
    EXPECT_FALSE(platform::isHidden(root_.temp() / "missing"));
}

TEST_F(FileUtil, AppendPathJoinsWithOneSeparator) {
    struct Case {
        std::wstring path, component, joined;
    };
    // An empty path or component adds no separator, and a separator already on either side is not
    // doubled.
    for (const Case& c : {Case{L"/tmp", L"a.log", L"/tmp/a.log"}, Case{L"/tmp/", L"a.log", L"/tmp/a.log"},
                          Case{L"/tmp", L"/a.log", L"/tmp/a.log"}, Case{L"", L"a.log", L"a.log"},
                          Case{L"/tmp", L"", L"/tmp"}}) {
        std::wstring p = c.path;
        EXPECT_TRUE(AppendPath(p, c.component)) << c.path;
        EXPECT_EQ(p, c.joined);
    }
    // The separator counts towards the limit: 250 + 1 + 8 = 259 is accepted, 250 + 1 + 9 = 260 is
    // refused. A refused join leaves the path unchanged.
    std::wstring p(250, L'p');
    EXPECT_TRUE(AppendPath(p, std::wstring(8, L'c')));  // 259 characters
    std::wstring q(250, L'p');
    EXPECT_FALSE(AppendPath(q, std::wstring(9, L'c')));  // 260 would not fit
    EXPECT_EQ(q, std::wstring(250, L'p'));
}

}  // namespace
