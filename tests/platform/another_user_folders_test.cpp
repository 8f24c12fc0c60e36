// Another user of the machine may plant folders, files, FIFOs and links where
// the library's folders would be and hold locks on what it planted: none of it
// is used, and nothing the library does waits for it.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <future>
#include <set>
#include <sys/file.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include "core/environment.h"
#include "logging/log_target_default.h"
#include "logging/vor_log_target_default.h"
#include "platform/event.h"
#include "platform/named_sync.h"
#include "platform/paths.h"
#include "support/another_user.h"
#include "support/scoped_env.h"
#include "support/test_root.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using testsupport::giveToOtherUser;

constexpr char kSemaphoreLock[] = "{5071F542-DF26-4e46-810E-74570ED35255}.lock";
const std::string kUid = std::to_string(::getuid());

// What may stand where one of the user's files belongs: each makes `file`, the
// link one leading to `precious`.
struct Planted {
    const char* name;
    void (*make)(const fs::path& file, const fs::path& precious);
};
const Planted kPlanted[] = {
    {"FIFO", [](const fs::path& file, const fs::path&) { ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0); }},
    {"link", [](const fs::path& file, const fs::path& to) { fs::create_symlink(to, file); }},
    {"folder", [](const fs::path& file, const fs::path&) { fs::create_directory(file); }},
};

std::set<std::string> namesIn(const fs::path& folder) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.insert(entry.path().filename().string());
    return names;
}

// A file every user may write, the other user's where the tests may.
void plant(const fs::path& file, const std::string& bytes) {
    testsupport::writeFile(file, bytes);
    fs::permissions(file, fs::perms::all & ~fs::perms::owner_exec & ~fs::perms::group_exec & ~fs::perms::others_exec);
    giveToOtherUser(file);
}

void plantFifo(const fs::path& file) {
    ASSERT_EQ(::mkfifo(file.c_str(), 0666), 0);
    ::chmod(file.c_str(), 0666);
    giveToOtherUser(file);
}

// A folder like /tmp: every user may add to it.
class SharedFolder : public testsupport::HermeticTest {
protected:
    SharedFolder() {
        fs::create_directories(shared_);
        fs::permissions(shared_, fs::perms::all | fs::perms::sticky_bit);
    }
    const fs::path shared_ = root_.path() / "shared";
    testsupport::ScopedEnv env_;
};

// XDG_RUNTIME_DIR, or with it unset TMPDIR, names the shared folder, where
// the other user made "tevlib-named-<uid>" first, open to all, with the
// legacy log's lock files and the "CancelPort" event in it.
class PlantedNamedObjectFolder : public SharedFolder {
protected:
    void plantIn(const fs::path& base) {
        planted_ = base / ("tevlib-named-" + kUid);
        fs::create_directories(planted_);
        fs::permissions(planted_, fs::perms::all);
        giveToOtherUser(planted_);
        plant(planted_ / "Zolan.log.lock", "");
        plant(planted_ / "CancelPort.event", "\x01");
        plant(planted_ / "CancelPort.event-users", "");
        plantFifo(planted_ / kSemaphoreLock);
    }
    fs::path planted_;
};

TEST_F(PlantedNamedObjectFolder, NothingInItIsUsedAndNothingWaitsForIt) {
    struct Route {
        const char* name;
        bool runtimeFolder;  // else the temp folder, TMPDIR naming the shared folder
    };
    for (const Route route : {Route{"XDG_RUNTIME_DIR", true}, Route{"TMPDIR", false}}) {
        SCOPED_TRACE(route.name);
        testsupport::TestRoot root;
        testsupport::ScopedEnv env;
        const fs::path shared = root.path() / "shared";
        fs::create_directories(shared);
        fs::permissions(shared, fs::perms::all | fs::perms::sticky_bit);
        if (route.runtimeFolder) {
            env.set("XDG_RUNTIME_DIR", shared.string());
        } else {
            env.unset("XDG_RUNTIME_DIR");
            env.set("TMPDIR", shared.string());
        }
        plantIn(shared);
        const auto planted = namesIn(planted_);
        // The other user holds the log file's lock, and keeps the event alive
        // with its signal set.
        testsupport::LockHolder logLock(planted_ / "Zolan.log.lock", LOCK_EX, 10s, true);
        testsupport::LockHolder eventUser(planted_ / "CancelPort.event-users", LOCK_SH, 10s, true);
        ASSERT_TRUE(logLock.holding() && eventUser.holding());

        ASSERT_NE(platform::userNamedObjectFolder(), planted_);
        const auto start = Clock::now();
        auto semaphore = platform::NamedSemaphore::create(L"Local\\{5071F542-DF26-4e46-810E-74570ED35255}");
        if (semaphore) {
            EXPECT_EQ(semaphore->wait(1000ms), platform::WaitResult::signaled);
        }
        auto mutex = platform::NamedMutex::create(L"Zolan.log");
        if (mutex) {
            EXPECT_EQ(mutex->wait(1000ms), platform::WaitResult::signaled);
        }
        auto cancelPort = platform::Event::openNamed(L"CancelPort");
        ASSERT_TRUE(cancelPort);
        platform::Event completion;
        std::thread done([&] {
            std::this_thread::sleep_for(50ms);
            completion.set();
        });
        EXPECT_EQ(platform::waitForAnyEvent({&completion, cancelPort.get()}, 1000ms), std::optional<std::size_t>(0));
        done.join();
        EXPECT_LT(Clock::now() - start, 2000ms);
        EXPECT_EQ(namesIn(planted_), planted);
    }
}

TEST_F(PlantedNamedObjectFolder, ALinkInItsPlaceLeadsNowhere) {
    const fs::path home = root_.path() / "home" / "precious";
    fs::create_directories(home);
    fs::permissions(home, fs::perms::owner_all);
    env_.set("XDG_RUNTIME_DIR", shared_.string());
    const fs::path link = shared_ / ("tevlib-named-" + kUid);
    fs::create_directory_symlink(home, link);
    giveToOtherUser(link);
    // The next choice, in the temp folder, is used instead.
    const fs::path next = platform::tempFolder() / ("tevlib-named-" + kUid);
    ASSERT_FALSE(platform::tempFolder().empty());
    EXPECT_EQ(platform::userNamedObjectFolder(), next);
    EXPECT_NE(platform::NamedMutex::create(L"Zolan.log"), nullptr);
    EXPECT_NE(platform::NamedSemaphore::create(L"Local\\{5071F542-DF26-4e46-810E-74570ED35255}"), nullptr);
    EXPECT_TRUE(fs::is_regular_file(next / "Zolan.log.lock"));
    auto cancelPort = platform::Event::openNamed(L"CancelPort");
    ASSERT_TRUE(cancelPort);
    cancelPort->set();
    EXPECT_EQ(cancelPort->wait(0ms), platform::WaitResult::signaled);
    EXPECT_TRUE(fs::is_empty(home));
}

// In the user's own folder a FIFO, a link or another user's file where a lock
// file belongs is not used, and opening it does not hang.
TEST_F(SharedFolder, LockFilesAreTheUsersOwnRegularFiles) {
    const fs::path folder = platform::userNamedObjectFolder();
    ASSERT_FALSE(folder.empty());
    const fs::path precious = root_.path() / "precious";
    testsupport::writeFile(precious, "");
    for (const Planted& c : kPlanted) {
        SCOPED_TRACE(c.name);
        const std::wstring name = L"Probe-" + std::wstring(c.name, c.name + std::strlen(c.name));
        const fs::path file = folder / (std::string("Probe-") + c.name + ".lock");
        c.make(file, precious);
        auto opens = std::async(std::launch::async, [&name] {
            return !platform::NamedMutex::openExisting(name) && !platform::NamedMutex::create(name);
        });
        const bool answered = opens.wait_for(2s) == std::future_status::ready;
        EXPECT_TRUE(answered) << "the open waits for a writer";
        // A writer that comes and goes ends a waiting open, so the test ends.
        if (!answered) ::close(::open(file.c_str(), O_WRONLY | O_NONBLOCK));
        EXPECT_TRUE(opens.get());
    }
    EXPECT_TRUE(fs::is_empty(precious) && fs::is_regular_file(precious));
    if (::geteuid() != 0) return;
    // Another user's file, open to all.
    plant(folder / "Foreign.lock", "");
    ASSERT_TRUE(giveToOtherUser(folder / "Foreign.lock"));
    EXPECT_EQ(platform::NamedMutex::openExisting(L"Foreign"), nullptr);
    EXPECT_EQ(platform::NamedMutex::create(L"Foreign"), nullptr);
}

// The same for the two files of the "CancelPort" event: the event is then
// this process's alone, and what was planted is left as it was.
TEST_F(SharedFolder, TheCancelPortFilesAreTheUsersOwnRegularFiles) {
    const fs::path folder = platform::userNamedObjectFolder();
    ASSERT_FALSE(folder.empty());
    const fs::path precious = root_.path() / "precious";
    testsupport::writeFile(precious, "");
    for (const char* file : {"CancelPort.event", "CancelPort.event-users"}) {
        for (const Planted& c : kPlanted) {
            SCOPED_TRACE(std::string(file) + " a " + c.name);
            const fs::path planted = folder / file;
            c.make(planted, precious);
            auto used = std::async(std::launch::async, [] {
                auto cancelPort = platform::Event::openNamed(L"CancelPort");
                if (!cancelPort) return false;
                cancelPort->set();
                return cancelPort->wait(0ms) == platform::WaitResult::signaled;
            });
            const bool answered = used.wait_for(2s) == std::future_status::ready;
            EXPECT_TRUE(answered) << "the open waits for a writer";
            if (!answered) ::close(::open(planted.c_str(), O_WRONLY | O_NONBLOCK));
            EXPECT_TRUE(used.get());
            EXPECT_TRUE(fs::is_empty(precious) && fs::is_regular_file(precious));
            fs::remove_all(planted);
        }
    }
}

// TMPDIR names a folder every user writes, in which the other user planted an
// environment override, a trace marker and a FIFO for the log.
TEST_F(SharedFolder, ASharedTmpdirHoldsAFolderOfTheUsersOwn) {
    env_.set("TMPDIR", shared_.string());
    plant(shared_ / "VOR_ENVIRONMENT", "STAGE\n");
    plant(shared_ / "ikt.trace", "");
    plantFifo(shared_ / "Zolan.log");
    plantFifo(shared_ / "VORClient_default.log");
    const fs::path own = shared_ / ("tevlib-" + kUid);
    ASSERT_EQ(platform::tempFolder(), own);
    struct stat st {};
    ASSERT_EQ(::lstat(own.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0700u);
    EXPECT_EQ(st.st_uid, ::geteuid());

    kesta::vor::internal::Environment environment = kesta::vor::internal::kEnvironmentProduction;
    EXPECT_FALSE(kesta::vor::internal::GetEnvironment(environment));
    EXPECT_EQ(environment, kesta::vor::internal::kEnvironmentProduction);
    emra::LogTargetDefault legacy;
    legacy.selectLevelFromMarkerFiles(LogLevel::info);
    EXPECT_EQ(legacy.threshold(), LogLevel::info);
    ASSERT_TRUE(legacy.setLogFile());
    kesta::vor::internal::LogTargetDefault current;
    ASSERT_TRUE(current.SetLogFile(L"VORClient_default.log"));
    EXPECT_TRUE(fs::is_regular_file(own / "Zolan.log"));
    EXPECT_TRUE(fs::is_regular_file(own / "VORClient_default.log"));

    // A TMPDIR of the user's that nobody else may write is used as it is.
    const fs::path mine = root_.path() / "mine";
    fs::create_directories(mine);
    fs::permissions(mine, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                              fs::perms::others_read | fs::perms::others_exec);
    env_.set("TMPDIR", mine.string());
    EXPECT_EQ(platform::tempFolder(), mine);
}

}  // namespace
