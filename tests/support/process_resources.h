// What this process holds: open descriptors and children that ended without
// being collected. Tests compare them before and after an operation.
#pragma once

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include <unistd.h>

namespace testsupport {

// Children of this process that ended without being collected.
inline int zombieChildren() {
    int count = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        const std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::ifstream in(entry.path() / "stat");
        std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        auto close = stat.rfind(')');
        if (close == std::string::npos) continue;
        char state = 0;
        int ppid = 0;
        if (std::sscanf(stat.c_str() + close + 1, " %c %d", &state, &ppid) == 2 && ppid == ::getpid() && state == 'Z')
            ++count;
    }
    return count;
}

// A "VmRSS" or "VmHWM" figure of /proc/self/status in bytes; 0 when unreadable.
inline std::size_t memoryFigure(const std::string& name) {
    std::ifstream in("/proc/self/status");
    for (std::string line; std::getline(in, line);) {
        if (line.rfind(name + ":", 0) != 0) continue;
        std::size_t kib = 0;
        std::sscanf(line.c_str() + name.size() + 1, "%zu", &kib);
        return kib * 1024;
    }
    return 0;
}
inline std::size_t residentBytes() { return memoryFigure("VmRSS"); }
inline std::size_t peakResidentBytes() { return memoryFigure("VmHWM"); }
// Starts the peak over from the present size.
inline bool resetPeakResident() { return static_cast<bool>(std::ofstream("/proc/self/clear_refs") << "5"); }

inline std::size_t openDescriptors() {
    std::size_t n = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator("/proc/self/fd")) ++n;
    return n;
}

}  // namespace testsupport
