// Starting the log_writer helper program, for the tests in which several
// processes write one log.
#pragma once

#include "support/child_process.h"

namespace testsupport {

inline pid_t spawnLogWriter(std::vector<std::string> args) {
    return spawnProgram(TEVLIB_LOG_WRITER_PATH, std::move(args));
}

}  // namespace testsupport
