#pragma once
// The file helpers that both programs use. The rest of the file, folder and
// path helpers live in core/filehelpers.h.
//
// Names are UTF-8 texts; where a name is taken apart, both "\" and "/" count
// as separators, so Windows-style names from stored files work as well.

#include <filesystem>
#include <string>

namespace fw {

// True when the path names an existing file or folder (a link counts by what
// it points to).
bool FileExists(const std::filesystem::path& path);

// The text after the last "." of the last name in the path; "" when there is
// none. "C:\a.b\file" gives "".
std::string GetFileExtension(const std::filesystem::path& path);

// Creates a new empty file, readable by the user only, in the temporary
// folder ("pq" + random characters + ".TMP") and returns its path; "" on
// failure. The caller deletes it.
std::string CreateTempFileName();

// Writes the unscrambled bytes of a scrambled file into a new temporary file
// (mode 0600) and gives its name: 0, or -1 with no temporary file left. The
// caller deletes the temporary file after use.
int DescrambleFileToTemp(const std::filesystem::path& scrambledFile, std::string& tempName);

} // namespace fw
