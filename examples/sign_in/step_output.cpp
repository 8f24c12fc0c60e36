/*
 * Turns a step's status and answer text into short lines for the terminal. printStep is where it
 * comes together: statusName names the code, and withTokensShortened runs two patterns, for JSON
 * and for XML, through the same replacing loop. withoutEmptyElements is not part of that path; a
 * caller applies it to the text before printing.
 */
#include "sign_in/step_output.h"

#include <cctype>
#include <cstdio>
#include <regex>

#include "tevlib.h"

namespace signin {
namespace {

// A value of up to 8 characters is printed whole; one of 9 becomes its first 8 and three dots.
constexpr std::size_t kShownTokenCharacters = 8;

std::string shortened(const std::string& token) {
    if (token.size() <= kShownTokenCharacters) return token;
    return token.substr(0, kShownTokenCharacters) + "...";
}

// Replaces group 2 of every match of `pattern` whose group 1 names a token.
std::string shortenMatches(const std::string& text, const std::regex& pattern) {
    std::string out;
    // Marks the first character not yet copied to out.
    auto rest = text.cbegin();
    for (std::sregex_iterator it(text.cbegin(), text.cend(), pattern), end; it != end; ++it) {
        const std::smatch& m = *it;
        // Copies all that lies between the last value and this one, including the name and the
        // opening quote or tag. The closing quote or tag is copied in the next round or by the
        // append after the loop, which also copies the whole text when nothing matched.
        out.append(rest, m[2].first);
        out += shortened(m[2].str());
        rest = m[2].second;
    }
    out.append(rest, text.cend());
    return out;
}

}  // namespace

std::string statusName(int status) {
    switch (status) {
// The label and the printed name come from the same word, so they cannot drift apart. Two
// enumerators of equal value would not compile here as duplicate cases.
#define TEV_STATUS(name) \
    case name: return #name;
        TEV_STATUS(USER_AUTH_SUCCESS)
        TEV_STATUS(TEV_ERROR_FAILURE)
        TEV_STATUS(TEV_ERROR_INVALID_ARGUMENTS)
        TEV_STATUS(TEV_ERROR_TIMEOUT)
        TEV_STATUS(TEV_ERROR_HTTPFAILURE)
        TEV_STATUS(TEV_ERROR_SSLFAILURE)
        TEV_STATUS(TEV_ERROR_AUTH_PROXY_REQUIRED)
        TEV_STATUS(TEV_ERROR_AUTH_PROXY_FAILED)
        TEV_STATUS(TEV_ERROR_IN_ACCESS_IDP)
        TEV_STATUS(TEV_ERROR_ANOTHER_REQUEST_IN_PROCESS)
        TEV_STATUS(TEV_ERROR_IN_READ_USER_DATA)
        TEV_STATUS(TEV_ERROR_IN_SAVE_USER_DATA)
        TEV_STATUS(TEV_ERROR_IN_REMOVE_USER_DATA)
        TEV_STATUS(TEV_ERROR_USER_DATA_NOT_PRESENT)
        TEV_STATUS(TEV_ERROR_IN_READ_DEVICE_TOKEN)
        TEV_STATUS(TEV_ERROR_IN_SAVE_DEVICE_TOKEN)
        TEV_STATUS(TEV_ERROR_IN_REMOVE_DEVICE_TOKEN)
        TEV_STATUS(TEV_ERROR_DEVICE_TOKEN_NOT_PRESENT)
        TEV_STATUS(TEV_ERROR_INVALID_DEVICE_TOKEN)
        TEV_STATUS(TEV_ERROR_CLIENTID_NOT_PRESENT)
        TEV_STATUS(TEV_ERROR_IN_FETCH_USER_ACCOUNTS)
        TEV_STATUS(TEV_ERROR_IN_SAVE_USER_FOR_CLIENTID)
        TEV_STATUS(TEV_ERROR_DEVICE_ID_NOT_PRESENT)
        TEV_STATUS(TEV_ERROR_DEFAULT_USER_FOR_CLIENTID_NOT_PRESENT)
        TEV_STATUS(TEV_ERROR_ACCESS_DENIED)
        TEV_STATUS(TEV_ERROR_INVALID_REQUEST)
        TEV_STATUS(TEV_ERROR_INVALID_CLIENT)
        TEV_STATUS(TEV_ERROR_INVALID_GRANT)
        TEV_STATUS(TEV_ERROR_UNAUTHORIZED_CLIENT)
        TEV_STATUS(TEV_ERROR_UNSUPPORTED_RESPONSE_TYPE)
        TEV_STATUS(TEV_ERROR_INVALID_SCOPE)
        TEV_STATUS(TEV_ERROR_UNSUPPORTED_GRANT_TYPE)
        TEV_STATUS(TEV_ERROR_IN_GET_AUTH_DATA_FROM_IDP)
        TEV_STATUS(TEV_ERROR_IN_GET_DEVICE_TOKEN_FROM_IDP)
        TEV_STATUS(TEV_ERROR_IN_GET_REFRESH_TOKEN_FROM_IDP)
        TEV_STATUS(TEV_ERROR_IN_GET_ACCESS_TOKEN_FROM_IDP)
        TEV_STATUS(TEV_ERROR_IN_GET_PROFILE_DATA_FROM_IDP)
        TEV_STATUS(TEV_ERROR_TOU_CHANGED)
        TEV_STATUS(TEV_ERROR_IN_REVOKE_DEVICE_TOKEN)
        TEV_STATUS(TEV_UNKNOWN_ERROR)
#undef TEV_STATUS
        default: break;
    }
    // No TEVErrorCode lies in this range, so an HTTP status cannot be taken for a library error.
    // 503 gives HTTP 503, while 400 gives status 400.
    if (status >= 401 && status <= 599) return "HTTP " + std::to_string(status);
    return "status " + std::to_string(status);
}

std::string withTokensShortened(const std::string& text) {
    // The name has to end in the keyword: access_token matches, but token_type does not and its
    // value is shown in full. The patterns are static because building a regex is costly and they
    // do not change.
    static const std::regex json(R"re("([A-Za-z_]*(?:[Tt][Oo][Kk][Ee][Nn]|jump))"\s*:\s*"([^"]*)")re");
    static const std::regex xml(R"re(<([A-Za-z_]*[Tt]oken)>([^<]*)</)re");
    // Both patterns run on every text, since the caller does not say whether it is JSON or XML.
    return shortenMatches(shortenMatches(text, json), xml);
}

std::string withoutEmptyElements(const std::string& text) {
    // Matches only self-closing tags without attributes or blanks. It is a single pass, so an
    // element that held nothing but such a tag stays as an opening and closing pair.
    static const std::regex empty(R"re(<[A-Za-z_][A-Za-z0-9_]*/>)re");
    return std::regex_replace(text, empty, "");
}

void printStep(int number, const std::string& title, int status, const std::string& text, const std::string& note) {
    // The title is padded to 38 columns to line up the status names; a longer one is not cut but
    // pushes its status to the right.
    std::printf("%d. %-38s %s\n", number, title.c_str(), statusName(status).c_str());
    if (!text.empty()) std::printf("   %s\n", withTokensShortened(text).c_str());
    else if (!note.empty()) std::printf("   (%s)\n", note.c_str());
}

}  // namespace signin
