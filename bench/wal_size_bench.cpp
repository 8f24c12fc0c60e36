// How long the credential store's WAL grows while the library saves sign-ins
// through TEV_storeDeviceTokenAndUserProfileEx, in a fresh root each:
//   - paced saves, the store removed and made again after the hundredth (a user
//     resetting their data while a program runs), WAL after 200 and 400 saves;
//   - saves back to back with nothing removed, WAL after 200 and 400 saves;
//   - one profile of about 16 MiB saved by a process that then exits, the WAL
//     left beside the database afterwards.
// Every figure is the size of the file "credentials.db-wal" in bytes.
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>
#include <thread>

#include "platform/credential_store.h"
#include "support/private_root.h"
#include "tevlib.h"

namespace fs = std::filesystem;

namespace {

constexpr char kDeviceToken[] = "eyJhbGciOiJub25lIn0.eyJ1c2VyX2lkIjoidXNlci0xIn0.sig";

std::string profileOf(std::size_t padding) {
    return R"({"userId":"user-1","name":"Ann Lee","email":"ann@x.test","access_token":"AT-1",)"
           R"("refresh_token":"RT-1","notes":")" +
           std::string(padding, 'n') + "\"}";
}

std::uintmax_t sizeOf(const fs::path& file) {
    std::error_code ec;
    const auto size = fs::file_size(file, ec);
    return ec ? 0 : size;
}

fs::path walOf(const fs::path& database) { return fs::path(database.string() + "-wal"); }

class Session {
public:
    Session() : ref_(TEV_createRef(&context_, 0)) {}
    ~Session() {
        if (ref_) TEV_releaseRef(&ref_);
    }
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;
    bool save(const std::string& profile) {
        return TEV_storeDeviceTokenAndUserProfileEx(ref_, "client-1", kDeviceToken, "ID-1", profile.c_str()) == 0;
    }

private:
    int context_ = 0;
    TEVRef ref_;
};

void removeStore(const fs::path& database) {
    std::error_code ec;
    for (const char* suffix : {"", "-wal", "-shm"}) fs::remove(database.string() + suffix, ec);
}

void saves(const char* name, bool paced, bool remade) {
    testsupport::PrivateRoot root("tevlib-wal-bench");
    const fs::path database = platform::userCredentialStorePath();
    Session session;
    const std::string profile = profileOf(20000);
    std::printf("%-44s", name);
    for (int i = 1; i <= 400; ++i) {
        if (!session.save(profile)) {
            std::printf(" save %d failed\n", i);
            return;
        }
        if (remade && i == 100) removeStore(database);
        if (paced) std::this_thread::sleep_for(std::chrono::milliseconds(2));
        if (i == 200 || i == 400) std::printf(" %4d saves: %10ju", i, sizeOf(walOf(database)));
    }
    std::printf("\n");
}

void largeThenExit() {
    testsupport::PrivateRoot root("tevlib-wal-bench");
    const fs::path database = platform::userCredentialStorePath();
    std::fflush(stdout);
    const pid_t child = ::fork();
    if (child == 0) {
        Session session;
        const bool ok = session.save(profileOf(16u << 20));
        std::exit(ok ? 0 : 1);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    std::printf("%-44s saved: %s  database: %10ju  WAL left: %10ju\n", "one profile of 16 MiB, then exit",
                WIFEXITED(status) && WEXITSTATUS(status) == 0 ? "yes" : "no", sizeOf(database),
                sizeOf(walOf(database)));
}

}  // namespace

int main(int argc, char**) {
    if (argc > 1) {
        std::fprintf(stderr, "usage: wal_size_bench\n");
        return 2;
    }
    largeThenExit();
    saves("paced saves, store remade after 100", true, true);
    saves("saves back to back", false, false);
    saves("saves back to back, store remade after 100", false, true);
    return 0;
}
