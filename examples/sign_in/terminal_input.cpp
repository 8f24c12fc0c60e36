#include "sign_in/terminal_input.h"

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

namespace signin {
namespace {

class Terminal {
public:
    Terminal() : fd_(::open("/dev/tty", O_RDWR | O_CLOEXEC)) {}
    ~Terminal() {
        if (echoOff_) ::tcsetattr(fd_, TCSANOW, &saved_);
        if (fd_ >= 0) ::close(fd_);
    }
    Terminal(const Terminal&) = delete;
    Terminal& operator=(const Terminal&) = delete;

    bool open() const { return fd_ >= 0; }
    void write(const std::string& text) const {
        for (std::size_t done = 0; done < text.size();) {
            const ssize_t n = ::write(fd_, text.data() + done, text.size() - done);
            if (n <= 0) return;
            done += static_cast<std::size_t>(n);
        }
    }
    bool echoOff() {
        if (::tcgetattr(fd_, &saved_) != 0) return false;
        termios quiet = saved_;
        quiet.c_lflag &= static_cast<tcflag_t>(~ECHO);
        echoOff_ = ::tcsetattr(fd_, TCSANOW, &quiet) == 0;
        return echoOff_;
    }
    std::optional<std::string> line() const {
        std::string text;
        for (char c; ;) {
            const ssize_t n = ::read(fd_, &c, 1);
            if (n <= 0) return std::nullopt;
            if (c == '\n') return text;
            text.push_back(c);
        }
    }

private:
    int fd_;
    termios saved_{};
    bool echoOff_ = false;
};

}  // namespace

std::optional<std::string> readFromTerminal(const std::string& prompt, bool hidden) {
    Terminal terminal;
    if (!terminal.open()) return std::nullopt;
    terminal.write(prompt);
    if (hidden && !terminal.echoOff()) return std::nullopt;
    auto text = terminal.line();
    if (hidden) terminal.write("\n");
    return text;
}

}  // namespace signin
