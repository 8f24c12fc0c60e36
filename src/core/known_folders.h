// Folders the current components keep their files in. Each function empties
// its out path first; 0 on success, 1 when the folder cannot be had, 255 when
// an exception was caught.
#pragma once

#include <string>

namespace kesta::vor::internal {

// The "Kesta" folder of the common program files (x86) folder, UTF-8, ending
// with a separator.
int GetCommonFilesFolder(std::string& path);
// The roaming application data folder, without a trailing separator.
int GetRoamingAppDataFolder(std::wstring& path);
// The user's temp folder, ending with a separator; 1 also when it is 1024
// characters or longer.
int GetTempFolder(std::wstring& path);

}  // namespace kesta::vor::internal
