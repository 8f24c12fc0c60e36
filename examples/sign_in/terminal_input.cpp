#include "sign_in/terminal_input.h"

#include <fcntl.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <optional>

namespace signin {
namespace {

// A Ctrl-C or a kill at a hidden prompt ends the program without running
// destructors: the handler gives the terminal its echo back first. Written
// before the handlers are set, only read by them.
int echoFd = -1;
termios echoSaved{};

extern "C" void restoreEchoAndEnd(int signal) {
    ::tcsetattr(echoFd, TCSANOW, &echoSaved);
    // The handler was reset on entry, so the signal, delivered again once the
    // handler returns, ends the program as it would have.
    ::raise(signal);
}

class EchoRestoredOnSignals {
public:
    EchoRestoredOnSignals(int fd, const termios& saved) {
        echoFd = fd;
        echoSaved = saved;
        struct sigaction action {};
        action.sa_handler = restoreEchoAndEnd;
        action.sa_flags = SA_RESETHAND;
        ::sigemptyset(&action.sa_mask);
        catchUnlessIgnored(SIGINT, action, previousInt_);
        catchUnlessIgnored(SIGTERM, action, previousTerm_);
    }
    ~EchoRestoredOnSignals() {
        ::sigaction(SIGINT, &previousInt_, nullptr);
        ::sigaction(SIGTERM, &previousTerm_, nullptr);
    }
    EchoRestoredOnSignals(const EchoRestoredOnSignals&) = delete;
    EchoRestoredOnSignals& operator=(const EchoRestoredOnSignals&) = delete;

private:
    // A signal the program was started to ignore stays ignored.
    static void catchUnlessIgnored(int signal, const struct sigaction& action, struct sigaction& previous) {
        ::sigaction(signal, nullptr, &previous);
        if (previous.sa_handler != SIG_IGN) ::sigaction(signal, &action, nullptr);
    }

    struct sigaction previousInt_ {};
    struct sigaction previousTerm_ {};
};

class Terminal {
public:
    Terminal() : fd_(::open("/dev/tty", O_RDWR | O_CLOEXEC)) {}
    ~Terminal() {
        if (echoOff_) ::tcsetattr(fd_, TCSANOW, &saved_);
        signals_.reset();  // the echo is back: signals end the program as before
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
        signals_.emplace(fd_, saved_);
        echoOff_ = ::tcsetattr(fd_, TCSANOW, &quiet) == 0;
        if (!echoOff_) signals_.reset();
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
    std::optional<EchoRestoredOnSignals> signals_;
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
