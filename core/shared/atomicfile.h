#pragma once
// Replacing a file without ever leaving it half written.

#include <filesystem>
#include <string>
#include <string_view>

namespace fw {

// Writes bytes to a new temporary file in the same folder, checks every
// write, flushes it to disk and renames it over file (a symbolic link is
// followed, the file it names is replaced). The replacement keeps the old
// file's permissions. A file that exists without write permission is left
// alone. Returns 0, or -1 with the old file unchanged and no temporary file
// left behind.
int WriteFileAtomically(const std::filesystem::path& file, std::string_view bytes);

// Whole file into bytes; false when it cannot be read (bytes then empty).
bool ReadFileBytes(const std::filesystem::path& file, std::string& bytes);

} // namespace fw
