// Proxy credentials the user asked the library to remember.
#pragma once

#include <string>

// Reads the stored proxy user name and password; false when none are stored.
bool getProxyCredentialsFromLocalStore(std::string& user, std::string& password);
