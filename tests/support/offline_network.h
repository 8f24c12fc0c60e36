// Keeps the library's requests on this machine: every identity-service host
// the library knows is routed to a loopback port where nothing listens, and
// the proxy variables of whoever runs the tests are dropped. Installed by the
// test entry point; fixtures that route a host of their own add these routes.
#pragma once

#include <string>

namespace testsupport {

// "host:443:127.0.0.1:port" entries, comma-separated, for the known hosts
// and the tests' own service host.
const std::string& offlineRoutes();
// Sets the connect-to setting to the offline routes and unsets the proxy
// variables, for the whole process.
void goOffline();

}  // namespace testsupport
