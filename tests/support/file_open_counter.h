// Counts how often a file is opened, by anyone in the process, from the
// moment the counter is made (inotify).
#pragma once

#include <sys/inotify.h>

#include <filesystem>
#include <stdexcept>

#include "support/unique_fd.h"

namespace testsupport {

class FileOpenCounter {
public:
    explicit FileOpenCounter(const std::filesystem::path& file) : fd_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
        if (!fd_ || ::inotify_add_watch(fd_.get(), file.c_str(), IN_OPEN | IN_CLOSE) < 0)
            throw std::runtime_error("inotify: " + file.string());
    }
    // The opens seen so far. Closes are watched too: the kernel merges equal
    // events in a row, and an open then always follows a close.
    int opens() {
        alignas(inotify_event) char buffer[4096];
        ssize_t got;
        while ((got = ::read(fd_.get(), buffer, sizeof buffer)) > 0)
            for (ssize_t at = 0; at < got;) {
                const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
                if (event->mask & IN_OPEN) ++opens_;
                at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            }
        return opens_;
    }

private:
    UniqueFd fd_;
    int opens_ = 0;
};

}  // namespace testsupport
