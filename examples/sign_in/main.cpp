// Signs one user in through the library's main road and out again, against a
// stand-in of the identity service on 127.0.0.1, or with --host against a real
// one (the user name, password and client secret are then read from the
// terminal). Exits non-zero when a step does not give the promised result.
#include <cstdio>
#include <cstring>
#include <exception>
#include <optional>
#include <string>

#include "sign_in/library_logs.h"
#include "sign_in/local_identity_service.h"
#include "sign_in/sign_in_road.h"
#include "sign_in/terminal_input.h"

namespace {

constexpr const char* kUsage =
    "usage: tev_sign_in                 against a stand-in of the identity service on 127.0.0.1\n"
    "       tev_sign_in --host NAME [--client-id ID] [--scope SCOPE] [--target-client-id ID]\n"
    "                   [--device-id ID] [--locale LOCALE]\n"
    "                                   against the identity service at https://NAME; the user name,\n"
    "                                   password and client secret are read from the terminal\n";

struct Options {
    std::optional<std::string> host;
    signin::RoadSettings road;
};

// Arguments are read strictly as name and value pairs, and nullopt makes main print the usage and
// exit with 2. A repeated option keeps its last value, and the order of the options does not
// matter.
std::optional<Options> parse(int argc, char** argv) {
    Options o;
    o.road.clientId = "tevlib-example";
    o.road.scope = "openid profile";
    o.road.deviceId = "tevlib-sign-in-example";
    o.road.deviceName = "tevlib sign-in example";
    o.road.locale = "en_US";
    for (int i = 1; i < argc; ++i) {
        const std::string option = argv[i];
        // A missing or empty value is refused, as is one that starts with two dashes: for --host
        // --scope x the check fails at i = 1, so --scope is not taken for a host name.
        if (i + 1 >= argc || std::strncmp(argv[i + 1], "--", 2) == 0 || argv[i + 1][0] == '\0') return std::nullopt;
        const std::string value = argv[++i];
        if (option == "--host") o.host = value;
        else if (option == "--client-id") o.road.clientId = value;
        else if (option == "--scope") o.road.scope = value;
        else if (option == "--target-client-id") o.road.targetClientId = value;
        else if (option == "--device-id") o.road.deviceId = value;
        else if (option == "--locale") o.road.locale = value;
        else return std::nullopt;
    }
    if (!o.host && argc > 1) return std::nullopt;  // the other options serve a real service only
    // This waits until the loop has ended, so that a --client-id given last still becomes the
    // target client.
    if (o.road.targetClientId.empty()) o.road.targetClientId = o.road.clientId;
    return o;
}

// Asks for what must never be on a command line.
bool askForSecrets(signin::RoadSettings& road) {
    // Each prompt depends on the one before having been read, so a missing terminal ends the chain
    // at once. An engaged secret therefore proves that user and password are engaged too, which
    // the check below relies on before it dereferences them.
    auto user = signin::readFromTerminal("user name: ", false);
    auto password = user ? signin::readFromTerminal("password: ", true) : std::nullopt;
    auto secret = password ? signin::readFromTerminal("client secret of " + road.clientId + ": ", true) : std::nullopt;
    if (!secret || user->empty() || password->empty() || secret->empty()) return false;
    // The settings change only once all three answers are there and not empty; a refused entry
    // leaves road as it was.
    road.userName = *user;
    road.password = *password;
    road.clientSecret = *secret;
    return true;
}

// The where text follows the host directly, so it is either empty or brings its own comma.
void introduce(const signin::RoadSettings& road, const char* where) {
    std::printf("Signing %s in at https://%s%s.\n"
                "Each step: the export, its status, and the text it gave back (tokens cut short).\n\n",
                road.userName.c_str(), road.host.c_str(), where);
}

int finish(int failures) {
    std::printf("\n");
    if (failures == 0) {
        std::printf("signed in, used and signed out: every step gave the promised result\n");
        return 0;
    }
    std::printf("%d step(s) did not give the promised result\n", failures);
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    auto options = parse(argc, argv);
    if (!options) {
        std::fputs(kUsage, stderr);
        return 2;
    }
    try {
        if (options->host) {
            options->road.host = *options->host;
            if (!askForSecrets(options->road)) {
                std::fputs("a user name, password and client secret are needed, typed on the terminal\n", stderr);
                return 2;
            }
            introduce(options->road, "");
            signin::LibraryLogs logs;
            return finish(signin::walkSignInRoad(options->road, nullptr, &logs));
        }
        signin::LocalIdentityService service;  // moves the library's folders to a private root
        signin::LibraryLogs logs;
        const signin::RoadSettings road = service.settings();
        introduce(road, ", a stand-in of the identity service on 127.0.0.1");
        return finish(signin::walkSignInRoad(road, service.grantCheck(), &logs));
    } catch (const std::exception& e) {
        std::fprintf(stderr, "tev_sign_in: %s\n", e.what());
        return 1;
    }
}
