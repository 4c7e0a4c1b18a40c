#pragma once
// Unpacking the lab's downloaded zip packages into folders.

#include <cstdint>
#include <filesystem>
#include <string>

namespace fw {

// Unpacks the whole archive into targetFolder, keeping the entries' folder
// structure and dates. Everything is first written into a staging folder
// beside the target; only when every entry came out whole (CRC checked) is
// the staging folder swapped in by rename, replacing what the target held
// before. On any failure the target is left exactly as it was, the staging
// folder is removed and -1 is returned. The archive itself is never touched,
// so the caller can keep it for another try.
//
// Entries that would land outside the target (absolute names, drive
// letters, ".." after turning "\" into "/", symbolic links) fail the whole
// package, as do encrypted entries.
//
// No entry may unpack to more than it announces, and the whole package to
// no more than UnpackLimitForFolder allows beside the target: a package that
// announces more fails before anything is written, an entry that inflates
// past its announcement stops there.
//
// Returns 0 on success, -1 when the archive cannot be opened (then nothing
// is created, not even the target's parent folders) or any entry fails.
// Diagnostic lines go to standard output. The process's current directory
// is not used.
int ExtractZipToFolder(const std::string& archivePath, const std::string& targetFolder);

// The same with the package's total unpacked size capped at maxUnpackedBytes
// (kLimitFromFreeSpace: UnpackLimitForFolder, as above).
inline constexpr uint64_t kLimitFromFreeSpace = UINT64_MAX;
int ExtractZipToFolder(const std::string& archivePath, const std::string& targetFolder, uint64_t maxUnpackedBytes);

// The most a package may unpack to in the folder's file system: what is free
// there less 256 MiB that stay free (half of it when less is free). 0 when
// the file system cannot be asked.
uint64_t UnpackLimitForFolder(const std::string& folderPath);

// Creates the folder with all missing levels; a trailing "/" is ignored.
// 1, or 0 on failure (also for an empty path or when a level is a file).
int MakeFolderLevels(const std::string& folderPath);

// Gives the file the zip entry's DOS date (high 16 bits) and time (low 16
// bits), read as local time, as its last-write time; the access time stays.
// Nothing happens when the file cannot be changed.
void SetFileTimeFromDosDate(const std::string& filePath, uint32_t dosDateTime);

} // namespace fw
