// A whole write cut short (a full disk, a size limit) while another process
// appends to the same file: the cut-back takes back only its own bytes, and
// the other process's line stays whole, wherever its append falls.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cerrno>
#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <unistd.h>

#include "logging/legacy_logger.h"
#include "platform/errors.h"
#include "platform/file.h"
#include "platform/unix/syscalls.h"
#include "support/log_writer_process.h"
#include "support/test_root.h"

namespace {

namespace fs = std::filesystem;
using platform::File;
using platform::FileAccess;
using platform::FileDisposition;

constexpr char kOtherLine[] = "SessionID=S-2 Component=vor-lib_Other Description=\"whole\"";
constexpr std::size_t kLanded = 9;  // of the short write

// True while `pid` waits for a file lock (its "->" entry in /proc/locks).
bool waitsForALock(pid_t pid) {
    std::ifstream locks("/proc/locks");
    const std::string owner = " " + std::to_string(pid) + " ";
    for (std::string line; std::getline(locks, line);)
        if (line.find("->") != std::string::npos && line.find(owner) != std::string::npos) return true;
    return false;
}

// The other process: one line appended through the platform layer's whole
// write, started from inside a system call of this process's write.
struct OtherWriter {
    static inline fs::path file;
    static inline pid_t pid = -1;
    static inline int exitCode = -1;  // once it has ended
    static inline bool armed = false;

    // Lets it go as far as it can now: to its end, or to where it waits for the file.
    static void appendNow() {
        armed = false;
        pid = testsupport::spawnLogWriter({"append-line", file.string(), kOtherLine});
        if (pid <= 0) return;
        for (;;) {
            int status = 0;
            if (::waitpid(pid, &status, WNOHANG) == pid) {
                exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128;
                return;
            }
            if (waitsForALock(pid)) return;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    static int finish() { return exitCode >= 0 ? exitCode : testsupport::waitExit(pid); }
};

// Whether `fd` is open on the shared file: what else the writer writes (a
// named object's file, say) is left alone.
bool isTheFile(int fd) {
    std::error_code ec;
    return fs::read_symlink("/proc/self/fd/" + std::to_string(fd), ec) == OtherWriter::file;
}

// Only the first write of the test lands whole; the armed one lands in part.
ssize_t shortWrite(int fd, const void* buf, size_t n) { return ::write(fd, buf, n < kLanded ? n : kLanded); }

struct Case {
    const char* name;
    platform::unix_sys::SysCalls hooks;
};

std::vector<Case> cases() {
    platform::unix_sys::SysCalls whileLanding = platform::unix_sys::sysCalls();
    whileLanding.write = [](int fd, const void* buf, size_t n) -> ssize_t {
        if (!OtherWriter::armed || !isTheFile(fd)) return ::write(fd, buf, n);
        const ssize_t landed = shortWrite(fd, buf, n);
        OtherWriter::appendNow();
        return landed;
    };
    platform::unix_sys::SysCalls beforeCutBack = platform::unix_sys::sysCalls();
    beforeCutBack.write = [](int fd, const void* buf, size_t n) -> ssize_t {
        return OtherWriter::armed && isTheFile(fd) ? shortWrite(fd, buf, n) : ::write(fd, buf, n);
    };
    beforeCutBack.fstat = [](int fd, struct stat* st) {
        const int rc = ::fstat(fd, st);
        if (OtherWriter::armed && isTheFile(fd)) OtherWriter::appendNow();
        return rc;
    };
    return {{"the other line lands while the short write does", whileLanding},
            {"the other line lands between the look at the length and the cut-back", beforeCutBack}};
}

class WholeWrite : public testsupport::HermeticTest {
protected:
    ~WholeWrite() override { platform::unix_sys::resetSysCalls(); }
};

TEST_F(WholeWrite, AShortWriteNeverCutsAwayAnotherProcesssLine) {
    for (const Case& c : cases()) {
        SCOPED_TRACE(c.name);
        OtherWriter::file = root_.temp() / "shared.log";
        OtherWriter::exitCode = -1;
        fs::remove(OtherWriter::file);
        File log = File::open(OtherWriter::file, FileAccess::append, FileDisposition::createNew);
        ASSERT_TRUE(log.valid());
        const std::string first = "SessionID=S-1 Description=\"first\"\r\n";
        ASSERT_TRUE(log.writeWhole(first.data(), first.size()));

        platform::unix_sys::sysCalls() = c.hooks;
        OtherWriter::armed = true;
        const std::string cut = "SessionID=S-1 Description=\"does not fit\"\r\n";
        EXPECT_FALSE(log.writeWhole(cut.data(), cut.size()));
        EXPECT_EQ(platform::lastError(), platform::kErrorWriteFault);
        platform::unix_sys::resetSysCalls();
        EXPECT_FALSE(OtherWriter::armed) << "the hook never ran";
        ASSERT_EQ(OtherWriter::finish(), 0);

        EXPECT_EQ(testsupport::readFile(OtherWriter::file), first + kOtherLine + "\r\n");
    }
}

// "Zolan.log" takes the file's lock beside its named mutex: two processes of
// one user whose environments place their named objects in different folders
// hold different mutexes, and the other process here holds none.
TEST_F(WholeWrite, ALegacyLogLineCutShortNeverCutsAwayAnotherProcesssLine) {
    for (const Case& c : cases()) {
        SCOPED_TRACE(c.name);
        OtherWriter::file = root_.temp() / "Zolan.log";
        OtherWriter::exitCode = -1;
        fs::remove(OtherWriter::file);
        Logger logger;
        logger.initialize();
        logger.logInfo("WholeWrite", "first");
        const std::string before = testsupport::readFile(OtherWriter::file);

        platform::unix_sys::sysCalls() = c.hooks;
        OtherWriter::armed = true;
        logger.logInfo("WholeWrite", "does not fit");
        platform::unix_sys::resetSysCalls();
        EXPECT_FALSE(OtherWriter::armed) << "the hook never ran";
        ASSERT_EQ(OtherWriter::finish(), 0);

        EXPECT_EQ(testsupport::readFile(OtherWriter::file), before + kOtherLine + "\r\n");
    }
}

}  // namespace
