// Whether a group writes no more than one account does: a user's private
// group, which umask 002 leaves on every folder and file the user makes.
#pragma once

#include <sys/types.h>

namespace platform::unix_sys {

// True when `owner` is the group's only member, counting the members it lists
// and the accounts whose primary group it is; a group without members is not
// the owner's. Only the local account files can be read whole without the
// process-wide enumeration of the name service, which the host program may be
// using: where passwd or group come from any other source, the answer is false.
// Kept until one of those files changes.
bool groupOfOwnerOnly(gid_t gid, uid_t owner);

}  // namespace platform::unix_sys
