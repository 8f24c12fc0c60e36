// Where the library writes its two diagnostic logs, and what they gained
// while the example ran: a failed step shows only a status, while the reason
// (the transport's error code, say) is in the logs.
#pragma once

#include <cstdint>
#include <filesystem>

namespace signin {

class LibraryLogs {
public:
    // Notes how long each log is now, so that only later lines are shown.
    LibraryLogs();

    // Prints where the two logs are and the last `count` error records each
    // gained since construction.
    void printErrorRecords(std::size_t count) const;

private:
    std::filesystem::path folder_;
    std::uintmax_t legacyStart_;
    std::uintmax_t currentStart_;
};

}  // namespace signin
