#include "storage/legacy_profile_store.h"

// The profile rows come with the legacy profile store; until then no profile
// is written, and callers fall back to the answer text.
bool createUpdateUserProfile(XMLParser&, const XMLNodePtr&, const TokenResponseData&, bool) { return false; }
