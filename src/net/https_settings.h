// Settings of the HTTPS transport, read from the library's settings: where a
// host and port are really reached (like curl's --connect-to) and which
// certificates are trusted, both for test set-ups that never turn certificate
// checks off, and the bound on an answer's size.
#pragma once

#include <string_view>

#include "platform/https_client.h"

// "host:443:address:port" entries separated by commas.
inline constexpr std::string_view kSettingHttpsConnectTo = "https_connect_to";
// A PEM file of trusted certificates, in place of the system's.
inline constexpr std::string_view kSettingHttpsCaFile = "https_ca_file";

// The most bytes an answer may take, a positive decimal number; the
// transport's default when unset or unreadable.
inline constexpr std::string_view kSettingHttpsMaxAnswerBytes = "https_max_answer_bytes";

void applyHttpsSettings(platform::HttpsRequest& request);
