// Folders and files of the legacy components.
#pragma once

#include <cstdint>
#include <string>

// The folder of the file that holds the library's code.
bool utilGetModuleDirectory(std::wstring& out);

// Replaces the file at `path` with `length` bytes of `buffer` and flushes it.
// Writing fewer bytes than asked is a failure.
bool utilWriteBufferToFile(const void* buffer, std::uint32_t length, const std::wstring& path);

// Drops the last component of `path`; false when there is none to drop.
bool utilRemoveFileSpec(std::wstring& path);

// The legacy application folder and the companion helper folder under the
// common program files (x86) folder.
bool utilGetR3Path(std::wstring& out);
bool utilGetWQNPath(std::wstring& out);
