// The per-server connection back-off. After a request to a server failed
// (connector results 2, 403, 503 and 504) further requests to it are refused
// for 2^min(count, 10) seconds; then one probe goes out, and while it runs
// (at most 33 s) every other request is refused. Any other result clears the
// server. The state is three records per server in the user storage, shared by
// every session and process of the user; each record is read or written through
// the secure-store bridge, one locked call at a time.
#pragma once

#include <string>

// 2 empty server, 154 a record is missing, 0 blocked, 1 free.
int shouldBackoff(const std::wstring& server);
// 0 counted or ignored, 1 conversion failed, 2 empty server, 154 the last
// attempt could not be read, 155 a record could not be saved.
int recordConnFailureForBackoff(const std::wstring& server, int result);
// 0 both deleted, 2 empty server, 154 the last attempt could not be deleted.
int resetConnFailureForBackoff(const std::wstring& server);
// 0 saved, 1 failed, 2 empty server.
int recordConnectionInitiation(const std::wstring& server);
// 0 deleted, 1 failed, 2 empty server.
int clearConnectionInitiation(const std::wstring& server);
// 0 a request to the server was let through at most 33 s ago, 1 otherwise, 2
// empty server.
int connectionInitiated(const std::wstring& server);
