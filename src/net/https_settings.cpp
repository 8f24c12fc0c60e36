/*
 * Copies the HTTPS settings that are present into a request and leaves a field as it was when its
 * setting is absent or, for the size bound, unusable.
 */
#include "net/https_settings.h"

#include <charconv>
#include <string>
#include <system_error>

#include "core/library_settings.h"

void applyHttpsSettings(platform::HttpsRequest& request) {
    if (auto entries = GetLibrarySetting(kSettingHttpsConnectTo)) {
        std::size_t start = 0;
        // An end without a comma sets start to size + 1, which ends the loop; "a," still takes one
        // more pass with an empty entry, dropped below.
        while (start <= entries->size()) {
            std::size_t end = entries->find(',', start);
            if (end == std::string::npos) end = entries->size();
            std::string entry = entries->substr(start, end - start);
            const auto first = entry.find_first_not_of(" \t");
            const auto last = entry.find_last_not_of(" \t");
            if (first != std::string::npos) request.connectTo.push_back(entry.substr(first, last - first + 1));
            start = end + 1;
        }
    }
    if (auto file = GetLibrarySetting(kSettingHttpsCaFile)) request.caFile = *file;
    if (auto bound = GetLibrarySetting(kSettingHttpsMaxAnswerBytes)) {
        std::size_t value = 0;
        const char* end = bound->data() + bound->size();
        const auto [rest, error] = std::from_chars(bound->data(), end, value);
        // The whole text must be one number: "10MB" stops before the end, and an overflowing value
        // or 0 is ignored too.
        if (error == std::errc() && rest == end && value > 0) request.maxAnswerBytes = value;
    }
}
