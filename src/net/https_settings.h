// Settings of the HTTPS transport, read from the library's settings: where a
// host and port are really reached (like curl's --connect-to), and which
// certificates are trusted. Both are for test set-ups; neither turns
// certificate checks off.
#pragma once

#include <string_view>

#include "platform/https_client.h"

// "host:443:address:port" entries separated by commas.
inline constexpr std::string_view kSettingHttpsConnectTo = "https_connect_to";
// A PEM file of trusted certificates, in place of the system's.
inline constexpr std::string_view kSettingHttpsCaFile = "https_ca_file";

void applyHttpsSettings(platform::HttpsRequest& request);
