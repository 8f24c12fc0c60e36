// The legacy "UserData" profile documents.
#pragma once

#include "core/xml_parser.h"
#include "net/token_response_data.h"

// Writes the profile rows of `record` under `root`; with `tokensLeftOut` false
// the tokens too. False when the profile cannot be written.
bool createUpdateUserProfile(XMLParser& parser, const XMLNodePtr& root, const TokenResponseData& record,
                             bool tokensLeftOut);
