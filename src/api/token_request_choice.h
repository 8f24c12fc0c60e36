// How a token request is sent: with the session's refresh token when the
// session's last grant was for the same client, user and scope, else with the
// device token the local store keeps.
#pragma once

class TEVLibData;
struct RequestData;

// Sets the record's requestType to "fetchTokenFromRefreshToken" (copying the
// session's refresh token) or "fetchTokenFromDeviceToken". Values compare
// exactly, case included.
void chooseTokenGrant(const TEVLibData& session, RequestData& record);

// Puts the stored device token and identifier into the record, then chooses
// the grant: 0, or TEV_ERROR_DEVICE_TOKEN_NOT_PRESENT when the store has no
// usable device token (the record is then not to be started).
int prepareTokenGrant(const TEVLibData& session, RequestData& record);
