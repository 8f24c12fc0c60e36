// Percent-encoding of URI components, query strings and form bodies.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace kesta::vor::internal {

// Name and value pairs in order; duplicates allowed.
using QueryParameters = std::vector<std::pair<std::wstring, std::wstring>>;

// Percent-encodes everything but the RFC 3986 unreserved characters (letters,
// digits, "-", ".", "_", "~"); non-ASCII characters as their UTF-8 bytes. Text
// that is not valid Unicode gives an empty result. Always true.
bool UrlEscape(const std::wstring& in, std::wstring& out);

// Appends "name=value" for each pair, both escaped with UrlEscape, joined by
// "&" (also to text already in `out`). False only for a missing list.
bool BuildQueryString(const QueryParameters* pairs, std::wstring& out);
bool BuildQueryString(const QueryParameters& pairs, std::wstring& out);

// Appends the form encoding of the bytes of `text` to `out`: ASCII letters,
// digits, "-", ".", "_" and "~" unchanged, a blank as "+", every other byte as
// "%" and two lower-case hex digits. A null text appends nothing. Always true.
bool FormUrlEncode(const char* text, std::string& out);

}  // namespace kesta::vor::internal
