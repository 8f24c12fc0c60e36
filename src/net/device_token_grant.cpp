// The legacy device-token grant.
#include "api/request_data.h"
#include "net/tev_lib_helper.h"
#include "tevlib.h"

// Until requests can be sent the grant gets no answer.
int TEVLibHelper::fetchAccessTokenForDeviceToken(RequestData&, std::string& answer) {
    answer.clear();
    return TEV_ERROR_FAILURE;
}
