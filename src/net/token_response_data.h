// An identity-service answer as the legacy components read it. Nothing here
// is validated: which fields an answer must carry is its caller's rule.
#pragma once

#include <string>
#include <vector>

// One service account of an answer's "serviceAccounts".
struct SAOData {
    std::string ident;
    std::string serviceCode;
    std::string serviceStatus;
    std::string serviceLevel;
};

struct TokenResponseData {
    std::string userId;
    std::string first_name;
    std::string last_name;
    std::string name;
    std::string email;
    std::string refresh_token;
    std::string access_token;
    std::string device_token;
    std::string countryCode;
    std::string displayName;
    std::string mrktPermEmail;
    std::string mrktPerm;
    std::string account_type;
    std::string expires_in;  // decimal text of the answer's integer
    std::string emailVerified;
    std::string token_type;
    std::string utcOffset;
    std::string phoneNumber;
    std::string responseText;  // the whole JSON text of the answer
    std::vector<SAOData> serviceAccounts;
};
