// The identity service's base URL for the selected environment.
#pragma once

#include <string>

// The base URL a session uses when its caller names no endpoint; always true.
bool GetDefaultIdentityServiceUrl(std::string& url);
