/*
 * Looks for an environment override in three places in turn and stops at the first that holds a
 * non-blank name. Nothing is cached, so a changed variable or file takes effect at the next call.
 */
#include "core/environment.h"

#include <cctype>
#include <cstdlib>

#include "core/file_utilities.h"

namespace kesta::vor::internal {

namespace {
constexpr const char* kOverrideName = "VOR_ENVIRONMENT";
}

Environment ParseEnvironmentName(const std::string& name) {
    if (name == "DEV" || name == "QA") return kEnvironmentDevelopment;
    if (name == "STAGE" || name == "STG" || name == "PPD") return kEnvironmentStaging;
    return kEnvironmentProduction;
}

// " stg " becomes "STG" and selects staging. An unknown name also sets found, so it selects
// production and ends the search.
void NormalizeEnvironmentName(const std::string& value, Environment& environment, bool& found) {
    // Only the space character counts as blank: a tab stays part of the name.
    auto first = value.find_first_not_of(' ');
    if (first == std::string::npos) return;
    auto last = value.find_last_not_of(' ');
    std::string name = value.substr(first, last - first + 1);
    for (char& c : name) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    environment = ParseEnvironmentName(name);
    found = true;
}

bool GetEnvironment(Environment& environment) {
    bool found = false;
    // A blank variable leaves found false, so the files are still consulted.
    if (const char* value = std::getenv(kOverrideName)) NormalizeEnvironmentName(value, environment, found);
    std::string line;
    if (!found && ReadFirstLineFromTempFolder(kOverrideName, line)) NormalizeEnvironmentName(line, environment, found);
    line.clear();
    if (!found && ReadFirstLineFromCommonFilesFolder(kOverrideName, line))
        NormalizeEnvironmentName(line, environment, found);
    return found;
}

}  // namespace kesta::vor::internal
