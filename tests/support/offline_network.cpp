#include "support/offline_network.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdlib>
#include <stdexcept>

#include "support/unique_fd.h"

namespace testsupport {

namespace {

// Bound for the whole run but never listening, so connections are refused and
// no other test can take the port.
int refusingPort() {
    static UniqueFd socket(::socket(AF_INET, SOCK_STREAM, 0));
    static const int port = [] {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (!socket || ::bind(socket.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            ::getsockname(socket.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0)
            throw std::runtime_error("no loopback port for the offline routes");
        return static_cast<int>(ntohs(address.sin_port));
    }();
    return port;
}

}  // namespace

const std::string& offlineRoutes() {
    static const std::string routes = [] {
        const std::string target = ":443:127.0.0.1:" + std::to_string(refusingPort());
        // The tests' own service host too, for tests that do not start the stand-in.
        return "identity.kesta.com" + target + ",identity-stg.kesta.com" + target + ",ids.test.invalid" + target;
    }();
    return routes;
}

void goOffline() {
    ::setenv("TEVLIB_HTTPS_CONNECT_TO", offlineRoutes().c_str(), 1);
    for (const char* name : {"https_proxy", "HTTPS_PROXY", "http_proxy", "HTTP_PROXY", "all_proxy", "ALL_PROXY",
                             "no_proxy", "NO_PROXY"})
        ::unsetenv(name);
}

}  // namespace testsupport
