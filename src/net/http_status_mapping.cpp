/*
 * Translates a connector's result number into the library's error codes with one switch that keeps
 * no state, so several connector results share one code and a caller cannot get the original
 * number back.
 */
#include "net/http_status_mapping.h"

#include "tevlib.h"

int mapHttpStatusToErrorCode(int result) {
    switch (result) {
    case 0:
        return USER_AUTH_SUCCESS;
    case 1:
        return 20;
    case 2:
        return TEV_ERROR_TIMEOUT;
    case 4:
        return TEV_ERROR_INVALID_ARGUMENTS;
    case 5:
    case 161:
    case 162:
        return TEV_ERROR_FAILURE;
    case 65:
    case 66:
    case 67:
    case 68:
    case 69:
    case 81:
    case 177:
    case 178:
        return TEV_ERROR_HTTPFAILURE;
    case 70:
    case 97:
    case 98:
    case 99:
    case 179:
        return TEV_ERROR_SSLFAILURE;
    case 190:
        return TEV_ERROR_AUTH_PROXY_REQUIRED;
    case 191:
        return TEV_ERROR_AUTH_PROXY_FAILED;
    default:
        // HTTP statuses from 401 to 599 pass through as they are, so 404 returns 404, while 3, 400
        // or 600 becomes TEV_UNKNOWN_ERROR.
        return result >= 401 && result <= 599 ? result : TEV_UNKNOWN_ERROR;
    }
}
