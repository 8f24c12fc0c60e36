// Reading the device token and identifier the local store keeps for this
// device, for the requests that send them.
#pragma once

#include <string>

enum class StoredTokenRead {
    found,       // the outputs hold the stored values (the token may still be empty)
    notStored,   // no principal at all: the stored profile, now worthless, was removed
    unreadable,  // a failure that may pass (access, storage, a damaged record): nothing removed
};

// Takes the bridge mutex for the read and, when needed, the removal, so no
// principal saved in between loses its profile. The outputs are left alone
// unless the answer is `found`; every other answer logs the store's warning.
StoredTokenRead readStoredDeviceToken(std::string& deviceToken, std::string& deviceId);
