// What the request handlers share: the session of a request, the conversions
// that log the value they failed on, and the one way to send.
#pragma once

#include <memory>
#include <string>

class Logger;
class TEVLibData;
struct RequestData;

namespace handler {

inline constexpr const char* kComponent = "TEVLib";
inline constexpr const char* kServerComponent = "TEVLib_RequestHandler";

Logger& log();

// The session registered under the request's key, held until the handler ends.
std::shared_ptr<TEVLibData> sessionOf(const RequestData& request);

// UTF-8 to wide text; a failure logs `warning` and answers false.
bool widen(const std::string& text, std::wstring& out, const std::string& warning);
// Wide text of the answer back to UTF-8; false when it cannot be converted.
bool narrow(const std::wstring& text, std::string& out);

}  // namespace handler
