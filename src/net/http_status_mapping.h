#pragma once

// The TEVErrorCode for a connector result of HTTPConnector.
int mapHttpStatusToErrorCode(int result);
