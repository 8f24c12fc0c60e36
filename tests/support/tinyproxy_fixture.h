// A real HTTP proxy for tests: tinyproxy on a free loopback port, with its
// configuration, log and pid file under a folder of the test's root, stopped
// when the fixture goes.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>

namespace testsupport {

inline constexpr const char* kTinyproxyPath = "/usr/bin/tinyproxy";

class Tinyproxy {
public:
    struct Credentials {
        std::string user;
        std::string password;
    };
    // Empty when tinyproxy is not installed; throws when it does not start.
    static std::optional<Tinyproxy> start(const std::filesystem::path& folder,
                                          const std::optional<Credentials>& basicAuth = std::nullopt);
    Tinyproxy(Tinyproxy&& other) noexcept;
    Tinyproxy& operator=(Tinyproxy&&) = delete;
    ~Tinyproxy();

    int port() const { return port_; }
    // "127.0.0.1:<port>".
    std::string address() const;
    // What tinyproxy logged so far.
    std::string log() const;

private:
    Tinyproxy(pid_t pid, int port, std::filesystem::path logFile);
    pid_t pid_ = -1;
    int port_ = 0;
    std::filesystem::path logFile_;
};

}  // namespace testsupport
