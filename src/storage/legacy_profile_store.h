// Pieces of the legacy "UserData" profile store that its members share.
#pragma once

#include <string>

// The query that finds a service account's "SAOData" by its "id" attribute.
// The ident is a server value, so it is quoted as an XPath literal that always
// compares equal to it: an ident holding quotes cannot end the literal early
// and make the query select some other account.
std::wstring saoDataQuery(const std::wstring& ident);
