// A shell script that records how it was started ("$0", each argument, its
// working folder), then sleeps and leaves a "done" mark.
#pragma once

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "support/test_root.h"

namespace testsupport {

// Writes the script when constructed and leaves starting it to the caller. waitFor() polls for
// record or done, and recordedLines() is meant for after record exists: $0 comes first, then one
// bracketed line per argument, so an empty argument still shows as "[]", and the working folder
// last.
struct LaunchProbe {
    std::filesystem::path script, record, done;

    explicit LaunchProbe(const std::filesystem::path& folder, int sleepSeconds = 2)
        : script(folder / "probe.sh"), record(folder / "record.txt"), done(folder / "done") {
        // The lines go to a .tmp name that mv then renames, so a record found under its final name
        // is complete and a polling reader never sees half of it.
        writeFile(script, "#!/bin/sh\n"
                          "{ printf '%s\\n' \"$0\"; for a in \"$@\"; do printf '[%s]\\n' \"$a\"; done; pwd; } > '" +
                              record.string() + ".tmp'\nmv '" + record.string() + ".tmp' '" + record.string() +
                              "'\nsleep " + std::to_string(sleepSeconds) + "\n: > '" + done.string() + "'\n");
        std::filesystem::permissions(script, std::filesystem::perms::owner_all);
    }

    static bool waitFor(const std::filesystem::path& p, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
        auto until = std::chrono::steady_clock::now() + limit;
        while (!std::filesystem::exists(p)) {
            if (std::chrono::steady_clock::now() > until) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return true;
    }

    std::vector<std::string> recordedLines() const {
        std::ifstream in(record);
        std::vector<std::string> lines;
        for (std::string l; std::getline(in, l);) lines.push_back(l);
        return lines;
    }
};

}  // namespace testsupport
