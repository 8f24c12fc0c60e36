// The operating system's version.
#pragma once

#include <cstdint>
#include <string>

namespace kesta::vor::internal {

struct OsVersionInfo {
    std::uint32_t majorVersion = 0;
    std::uint32_t minorVersion = 0;
    std::uint32_t productType = 0;
    std::uint32_t buildNumber = 0;
};

// 0, or 1 when the version cannot be read.
int GetOsVersionInfo(OsVersionInfo& info);

// "major.minor.build.productType", read once per process; "Windows" when the
// version could not be read. 0 when read, 1 when the default stands.
int GetOsVersionString(std::string& text);

}  // namespace kesta::vor::internal
