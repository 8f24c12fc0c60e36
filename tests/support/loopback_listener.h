// A TCP socket listening on a free port of 127.0.0.1. Its connections wait in
// the backlog until its owner accepts them: one that never does gives a server
// that takes connections but never completes a handshake.
#pragma once

#include <netinet/in.h>
#include <sys/socket.h>

#include "support/unique_fd.h"

namespace testsupport {

struct LoopbackListener {
    UniqueFd fd{::socket(AF_INET, SOCK_STREAM, 0)};
    int port = 0;  // 0 when the socket could not be set up

    explicit LoopbackListener(int backlog = 8) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (::bind(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
            ::listen(fd.get(), backlog) == 0 &&
            ::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&address), &length) == 0)
            port = ntohs(address.sin_port);
    }
};

}  // namespace testsupport
