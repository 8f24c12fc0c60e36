// An identity-service answer as the legacy components read it.
#pragma once

#include <string>
#include <vector>

struct SAOData {
    std::string ident;
    std::string serviceCode;
    std::string serviceStatus;
    std::string serviceLevel;
};

struct TokenResponseData {
    std::string expires_in;
    std::string error;
    std::string first_name;
    std::string email;
    std::string name;
    std::string last_name;
    std::string userId;
    std::string refresh_token;
    std::string access_token;
    std::string device_token;
    std::string countryCode;
    std::string displayName;
    std::string mrktPermEmail;
    std::string mrktPerm;
    std::string account_type;
    std::string token_type;
    std::string utcOffset;
    std::string emailVerified;
    std::string phoneNumber;
    std::vector<SAOData> serviceAccounts;
};
