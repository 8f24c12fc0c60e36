// Facts about the user and the machine that identify them. A fact that cannot
// be read is nullopt; the caller decides what stands in for it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace platform {

// The account name of the calling process's user from the user database.
std::optional<std::string> uniqueUserName();
// The name the user logged in with, as the session announces it (USER, LOGNAME).
std::optional<std::string> loginUserName();

// The processor in the numbers the library was designed around: architecture
// (9 for x86-64, 12 for 64-bit ARM, 5 for ARM, 0 for x86), level (the family)
// and revision (model in the high byte, stepping in the low byte).
struct ProcessorFacts {
    std::uint16_t architecture = 0;
    std::uint16_t level = 0;
    std::uint16_t revision = 0;
};
std::optional<ProcessorFacts> processorFacts();

// The serial number the first physical disk reports, as it reports it (blanks
// included); nullopt when there is no such disk or it reports none.
std::optional<std::string> firstDiskSerial();

// The running kernel's version. Product type is always 1 (a workstation).
struct OsVersion {
    std::uint32_t major = 0;
    std::uint32_t minor = 0;
    std::uint32_t productType = 0;
    std::uint32_t build = 0;
};
std::optional<OsVersion> osVersion();

// Tests read /proc and /sys below this folder instead of "/"; empty restores "/".
void setMachineFactsRootForTesting(const std::filesystem::path& root);

}  // namespace platform
