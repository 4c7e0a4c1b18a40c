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

// The same inside an open folder, for folders whose content others control:
// name is one plain name in the folder of folderFd, no link is followed and
// none is replaced (a link or anything but a regular file in name's place
// fails), the temporary file is made there with O_EXCL and O_NOFOLLOW and
// renamed over name. The replacement keeps an old file's permissions, else
// gets newMode. Returns 0, or -1 with errno set and nothing left behind.
int WriteFileAtomicallyAt(int folderFd, std::string_view name, std::string_view bytes, unsigned newMode = 0644);

// Whole file into bytes; false when it cannot be read (bytes then empty).
bool ReadFileBytes(const std::filesystem::path& file, std::string& bytes);

} // namespace fw
