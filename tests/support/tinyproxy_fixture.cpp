/*
 * Starts a tinyproxy child process and hands it out as an object that owns the process id. start()
 * writes a configuration, spawns the program and polls the port through accepts() until a
 * connection succeeds, trying again with a new port when that fails. stop() ends the child and
 * reaps it, both after a failed attempt and from the destructor. A pid of -1 means there is
 * nothing to stop.
 */
#include "support/tinyproxy_fixture.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>
#include <thread>
#include <vector>

#include "support/https_stand_in.h"
#include "support/test_root.h"
#include "support/unique_fd.h"

extern char** environ;

namespace testsupport {
namespace {

// A successful connect is the readiness test; the probe connection closes when fd goes out of
// scope.
bool accepts(int port) {
    UniqueFd fd(::socket(AF_INET, SOCK_STREAM, 0));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return fd && ::connect(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
}

// Asks with SIGTERM and polls for about 2 s (200 waits of 10 ms), then uses SIGKILL and a blocking
// wait, so no zombie stays behind. The guard matters because kill() with 0 or -1 signals a whole
// group of processes.
void stop(pid_t pid) {
    if (pid <= 0) return;
    ::kill(pid, SIGTERM);
    int status = 0;
    for (int i = 0; i < 200; ++i) {
        if (::waitpid(pid, &status, WNOHANG) == pid) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &status, 0);
}

}  // namespace

std::optional<Tinyproxy> Tinyproxy::start(const std::filesystem::path& folder,
                                          const std::optional<Credentials>& basicAuth) {
    if (::access(kTinyproxyPath, X_OK) != 0) return std::nullopt;
    std::filesystem::create_directories(folder);
    // The port is free when chosen; another process may take it before
    // tinyproxy does, so a start that never accepts is tried again.
    for (int attempt = 0; attempt < 3; ++attempt) {
        const int port = closedLoopbackPort();
        const auto conf = folder / "tinyproxy.conf";
        const auto logFile = folder / "tinyproxy.log";
        std::string text = "Port " + std::to_string(port) + "\nListen 127.0.0.1\nTimeout 30\nMaxClients 16\n" +
                           "LogFile \"" + logFile.string() + "\"\nLogLevel Info\nPidFile \"" +
                           (folder / "tinyproxy.pid").string() + "\"\nDisableViaHeader Yes\n";
        if (basicAuth) text += "BasicAuth " + basicAuth->user + " " + basicAuth->password + "\n";
        writeFile(conf, text);

        // With -d tinyproxy stays in the foreground, so the spawned pid is the proxy itself and
        // waitpid and kill reach it. argv points into args, which must stay unchanged until the
        // spawn.
        std::vector<std::string> args{kTinyproxyPath, "-d", "-c", conf.string()};
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        const std::string out = (folder / "tinyproxy.out").string();
        // Appending keeps the output of earlier attempts, as each attempt opens the same file.
        posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
        pid_t pid = -1;
        const int spawned = ::posix_spawn(&pid, kTinyproxyPath, &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        if (spawned != 0) throw std::runtime_error("tinyproxy: cannot start");
        // Up to about 5 s for each attempt, ended early when the child exits.
        for (int i = 0; i < 500; ++i) {
            if (accepts(port)) return Tinyproxy(pid, port, logFile);
            int status = 0;
            if (::waitpid(pid, &status, WNOHANG) == pid) {
                // waitpid has already reaped the child, so its number may be reused; -1 turns the
                // stop() below into a no-op.
                pid = -1;
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        stop(pid);
    }
    throw std::runtime_error("tinyproxy: does not accept connections");
}

Tinyproxy::Tinyproxy(pid_t pid, int port, std::filesystem::path logFile)
    : pid_(pid), port_(port), logFile_(std::move(logFile)) {}

Tinyproxy::Tinyproxy(Tinyproxy&& other) noexcept
    : pid_(other.pid_), port_(other.port_), logFile_(std::move(other.logFile_)) {
    // Without this, destroying the moved-from object, such as the temporary that start() returns
    // into the optional, would stop the running proxy.
    other.pid_ = -1;
}

Tinyproxy::~Tinyproxy() { stop(pid_); }

std::string Tinyproxy::address() const { return "127.0.0.1:" + std::to_string(port_); }

std::string Tinyproxy::log() const { return readFile(logFile_); }

}  // namespace testsupport
