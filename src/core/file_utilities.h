// Small whole-file tasks of the current components. They never throw for a
// missing file: they answer false.
#pragma once

#include <string>

namespace kesta::vor::internal {

// The first line (without its line end; CR LF counts as one) of a file in the
// "Kesta" folder of the common program files (x86) folder, or in the user's
// temp folder. False when the file cannot be opened; an empty file gives an
// empty line and true.
bool ReadFirstLineFromCommonFilesFolder(const std::string& fileName, std::string& line);
bool ReadFirstLineFromTempFolder(const std::string& fileName, std::string& line);

// Appends the source's text to the target (created when missing), a leading
// byte-order mark dropped and CR LF line ends turned into LF. A failed append
// leaves the target as it was.
bool AppendFileContent(const std::wstring& source, const std::wstring& target);
// Empties the file, creating it when missing.
bool TruncateFile(const std::wstring& path);
// The file's bytes; false when it cannot be opened or read.
bool ReadWholeFile(const std::wstring& path, std::string& data);
// Replaces the file's content with `data` as one step, owner-only (see
// platform::writeWholeFile()): a reader sees the old content or the new. True
// only once the new content and its rename are on the disk; run it under the
// lock that guards the file.
bool WriteWholeFile(const std::wstring& path, const std::string& data);
// Marks an existing file hidden; a missing file is left alone.
void SetHiddenAttribute(const std::wstring& path);
// Joins `component` to `path` with one separator. False, and the path left as
// it was, when the result would be 260 characters or longer.
bool AppendPath(std::wstring& path, const std::wstring& component);

}  // namespace kesta::vor::internal
