// A tunnelling HTTP proxy on loopback that offers the authentication schemes it
// is given (Negotiate, NTLM, ... which tinyproxy cannot offer) and opens the
// tunnel to 127.0.0.1:`targetPort` only for one exact Proxy-Authorization value.
// Every other CONNECT gets 407 with the challenge and a closed connection. It
// records the Proxy-Authorization value of each CONNECT ("" when none came).
#pragma once

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <atomic>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "support/loopback_listener.h"
#include "support/unique_fd.h"

namespace testsupport {

// The constructor starts one thread that runs serve(), and the destructor stops and joins it. For
// each accepted client, serve() reads the request head, picks out the credentials with
// headerValue(), records them, and then either answers with the challenges or connects to the
// target and hands both sockets to relay(). Clients are handled one after another, so a second one
// waits until the first tunnel ends. The recorded values are shared with the test's thread under
// lock_.
class ChallengeProxy {
public:
    ChallengeProxy(std::vector<std::string> challenges, std::string accepted, int targetPort)
        : challenges_(std::move(challenges)), accepted_(std::move(accepted)), targetPort_(targetPort) {
        // Port 0 means the listener could not be set up. Throwing here, before the thread starts,
        // leaves no running thread behind.
        if (listener_.port == 0) throw std::runtime_error("no loopback listener");
        thread_ = std::thread([this] { serve(); });
    }
    ~ChallengeProxy() {
        // The flag goes up first: relay() sees it after at most one 50 ms poll, and the shutdown
        // then wakes a blocked accept(), which makes serve() return. Joining last keeps the
        // members alive while the thread uses them.
        stop_ = true;
        ::shutdown(listener_.fd.get(), SHUT_RDWR);
        thread_.join();
    }
    int port() const { return listener_.port; }
    std::vector<std::string> authorizations() const {
        std::lock_guard<std::mutex> guard(lock_);
        return authorizations_;
    }

private:
    static sockaddr_in loopback(int port) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(static_cast<std::uint16_t>(port));
        return address;
    }
    // MSG_NOSIGNAL turns a write to a client that has already gone into an error instead of a
    // SIGPIPE that would end the test process.
    static void sendAll(int fd, const std::string& text) { ::send(fd, text.data(), text.size(), MSG_NOSIGNAL); }

    void serve() {
        while (!stop_) {
            UniqueFd client(::accept(listener_.fd.get(), nullptr, nullptr));
            if (!client) return;
            std::string head;
            char buffer[4096];
            // The head may come in several pieces, so reading goes on to the blank line. If the
            // client closes early, what has arrived is used as the head; nothing at all is
            // recorded as "".
            while (head.find("\r\n\r\n") == std::string::npos) {
                const ssize_t n = ::recv(client.get(), buffer, sizeof buffer, 0);
                if (n <= 0) break;
                head.append(buffer, static_cast<std::size_t>(n));
            }
            const std::string authorization = headerValue(head, "proxy-authorization");
            {
                // Recorded before any reply is sent, so a test that has seen the reply also finds
                // its entry.
                std::lock_guard<std::mutex> guard(lock_);
                authorizations_.push_back(authorization);
            }
            if (authorization != accepted_) {
                std::string reply = "HTTP/1.1 407 Proxy Authentication Required\r\n";
                for (const std::string& c : challenges_) reply += "Proxy-Authenticate: " + c + "\r\n";
                sendAll(client.get(), reply + "Content-Length: 0\r\nConnection: close\r\n\r\n");
                continue;
            }
            // The tunnel leads to targetPort_ whatever host the CONNECT line names. If the
            // connection fails, the client is dropped without a reply and the next one is served.
            UniqueFd target(::socket(AF_INET, SOCK_STREAM, 0));
            const sockaddr_in address = loopback(targetPort_);
            if (::connect(target.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) continue;
            sendAll(client.get(), "HTTP/1.1 200 Connection established\r\n\r\n");
            relay(client.get(), target.get());
        }
    }

    void relay(int a, int b) {
        pollfd fds[2] = {{a, POLLIN, 0}, {b, POLLIN, 0}};
        char buffer[16384];
        while (!stop_) {
            if (::poll(fds, 2, 50) < 0) return;
            for (int i = 0; i < 2; ++i) {
                // Hang-ups and errors are read too, so that recv() reports the end; the end of
                // either side ends the whole tunnel. Data from fds[0] goes to fds[1] and the other
                // way round, by the index 1 - i.
                if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
                const ssize_t n = ::recv(fds[i].fd, buffer, sizeof buffer, 0);
                if (n <= 0) return;
                if (::send(fds[1 - i].fd, buffer, static_cast<std::size_t>(n), MSG_NOSIGNAL) != n) return;
            }
        }
    }

    // The value of a header in a request head, names compared in lower case.
    static std::string headerValue(const std::string& head, const std::string& lowerName) {
        std::size_t start = 0;
        while (start < head.size()) {
            std::size_t end = head.find("\r\n", start);
            if (end == std::string::npos) end = head.size();
            std::string line = head.substr(start, end - start);
            start = end + 2;
            // The request line may hold a colon as well: "CONNECT a.test:443 HTTP/1.1" yields the
            // name "connect a.test", which matches no header.
            const std::size_t colon = line.find(':');
            if (colon == std::string::npos) continue;
            std::string name = line.substr(0, colon);
            for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            if (name != lowerName) continue;
            const std::size_t value = line.find_first_not_of(' ', colon + 1);
            return value == std::string::npos ? std::string() : line.substr(value);
        }
        return std::string();
    }

    std::vector<std::string> challenges_;
    std::string accepted_;
    int targetPort_;
    LoopbackListener listener_;
    std::atomic<bool> stop_{false};
    // Started in the constructor's body, when the members declared below it exist too.
    std::thread thread_;
    mutable std::mutex lock_;
    std::vector<std::string> authorizations_;
};

}  // namespace testsupport
