// Where the library writes its two diagnostic logs, and what they gained
// during one step of the example: a failed step shows only a status, while
// the reason (the transport's error code and its own words) is in the logs.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

namespace signin {

class LibraryLogs {
public:
    // Notes how long each log is now, so that only later lines are shown.
    LibraryLogs();

    // A step begins: only what the logs gain from here on belongs to it.
    void markStep();

    // For a step that failed with `status`: what failed, in words, when the
    // status or the transport's lines tell; the service's host and the CA file
    // in use; where the two logs are and the last `count` error records each
    // gained during the step.
    void explainFailedStep(int status, const std::string& host, std::size_t count) const;

private:
    std::filesystem::path folder_;
    std::uintmax_t legacyStart_;
    std::uintmax_t currentStart_;
};

}  // namespace signin
