// A plain HTTP server on loopback for answers no real server library sends:
// it reads one request, writes the reply given (nothing when empty) and then
// closes the connection or holds it open until it goes.
#pragma once

#include <netinet/in.h>
#include <sys/socket.h>

#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>

#include "support/unique_fd.h"

namespace testsupport {

// Serves a single connection on its own thread. The constructor binds, listens and reads the port
// before starting that thread, so port() is usable at once and a client may connect before
// accept() runs. The destructor sets done_ under lock_ and notifies, which releases a held
// connection, and then joins the thread.
class RawHttpServer {
public:
    RawHttpServer(std::string reply, bool hold) : reply_(std::move(reply)), hold_(hold) {
        listener_.reset(::socket(AF_INET, SOCK_STREAM, 0));
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (::bind(listener_.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(listener_.get(), 1) != 0 ||
            ::getsockname(listener_.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0)
            throw std::runtime_error("no loopback listener");
        port_ = ntohs(address.sin_port);
        thread_ = std::thread([this] {
            testsupport::UniqueFd client(::accept(listener_.get(), nullptr, nullptr));
            if (!client) return;
            char buffer[4096];
            std::string request;
            // The blank line ending the headers may arrive split over several recv() calls, so the
            // search runs on all bytes so far; a request body is not waited for.
            while (request.find("\r\n\r\n") == std::string::npos) {
                const ssize_t n = ::recv(client.get(), buffer, sizeof buffer, 0);
                if (n <= 0) return;
                request.append(buffer, static_cast<std::size_t>(n));
            }
            // MSG_NOSIGNAL makes writing to a connection the client has closed an error instead of
            // a SIGPIPE, which by default ends the process.
            if (!reply_.empty()) ::send(client.get(), reply_.data(), reply_.size(), MSG_NOSIGNAL);
            if (hold_) {
                std::unique_lock<std::mutex> guard(lock_);
                released_.wait(guard, [this] { return done_; });
            }
        });
    }
    ~RawHttpServer() {
        {
            std::lock_guard<std::mutex> guard(lock_);
            done_ = true;
        }
        released_.notify_all();
        ::shutdown(listener_.get(), SHUT_RDWR);
        // On Linux the shutdown makes a waiting accept() return, so the join also ends when no
        // client ever connected.
        thread_.join();
    }
    int port() const { return port_; }

private:
    std::string reply_;
    bool hold_;
    testsupport::UniqueFd listener_;
    int port_ = 0;
    std::thread thread_;
    std::mutex lock_;
    std::condition_variable released_;
    bool done_ = false;
};

}  // namespace testsupport
