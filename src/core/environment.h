// Which deployment of the identity service the library talks to.
#pragma once

#include <cstdint>
#include <string>

namespace kesta::vor::internal {

// 1 development, 2 staging, 5 production (the default). 3 and 4 exist only in
// the default-value tables.
using Environment = std::int32_t;

inline constexpr Environment kEnvironmentDevelopment = 1;
inline constexpr Environment kEnvironmentStaging = 2;
inline constexpr Environment kEnvironmentProduction = 5;

// Reads the override: the VOR_ENVIRONMENT variable, else the first line of a
// "VOR_ENVIRONMENT" file in the temp folder, else one in the common files'
// "Kesta" folder. True and `environment` written when one was found; evaluated
// anew at each call.
bool GetEnvironment(Environment& environment);

// An upper-case name to its environment: anything unknown is production.
Environment ParseEnvironmentName(const std::string& upperCaseName);

// Trims blanks, upper-cases and parses `value`; a value that is empty or blank
// changes nothing.
void NormalizeEnvironmentName(const std::string& value, Environment& environment, bool& found);

}  // namespace kesta::vor::internal
