/*
 * Builds the credential targets that depend on the environment or on a server, and recognises the
 * back-off keys that need a target per record. The functions keep no state.
 */
#include "storage/record_catalogue.h"

namespace kesta::vor::internal {

std::wstring UserPrincipalTarget(Environment environment) {
    return environment == kEnvironmentProduction ? L"Kesta User Info" : L"Kesta User Info (STG)";
}

std::wstring ProfileInfoTarget(Environment environment) {
    return environment == kEnvironmentStaging ? L"Kesta Profile Info (STG)" : L"Kesta Profile Info";
}

std::wstring AppPrefetchedInfoText(Environment environment) {
    return environment == kEnvironmentProduction ? L"Kesta App Prefetched Info " : L"Kesta App Prefetched Info (STG) ";
}

bool IsBackoffRecord(const std::string& key) {
    return key == kBackoffFailureAttempts || key == kBackoffLastAttemptTime || key == kBackoffConnectionInitiatedTime;
}

// Server "host1" with record "Kesta LastAttemptTime" gives "host1 Kesta LastAttemptTime"; saving,
// reading and deleting must all build it alike.
std::string BackoffRecordTarget(const std::string& server, const std::string& recordName) {
    return server + " " + recordName;
}

}  // namespace kesta::vor::internal
