// Steps the asynchronous operations share: argument checks that log their
// line and answer TEV_ERROR_INVALID_ARGUMENTS, the session lookup, COM set-up
// and the values every request takes from its session.
#pragma once

#include <memory>

#include "tevlib.h"

class Logger;
class TEVLibData;
struct RequestData;

namespace asyncop {

inline constexpr const char* kComponent = "TEVLib";

Logger& log();

// Null and empty texts alike.
bool absent(const char* text);

// A text that cannot go into a header line as it is: it holds a control
// character other than a tab (a line end would add headers of its own).
bool unfitForHeader(const char* text);

// Logs "Invalid argument <name> while invoking <operation>"; answers 2.
int invalidArgument(const char* name, const char* operation);
// Logs "Failed to get SharedObject while invoking <operation>"; answers 2.
int noSession(const char* operation);

// The registered session of a handle; empty for an unknown or null handle.
std::shared_ptr<TEVLibData> findSession(TEVRef ref);

// Initialises COM on the calling thread; any mode counts as ready.
bool initializeCom();

// Endpoint always; user agent and locale only when the session has them and,
// for the locale, only when the request has none of its own.
void takeSessionValues(const TEVLibData& session, RequestData& record);

}  // namespace asyncop
