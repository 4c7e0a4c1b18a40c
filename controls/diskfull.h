#pragma once
// A write that failed for want of room, told to the customer: which disk is
// full and about how much room to make on it.

#include <cstdint>
#include <filesystem>
#include <string>

namespace fw {

// The file system is full, or the user's quota on it is spent.
bool IsDiskFullError(int error);

// The room to ask for so that bytesToWrite more fit beside freeBytes: what
// is missing, with a quarter of bytesToWrite more (at least 1 MB) for what
// an estimate misses (pages differ, files end on whole blocks), in MB
// (1048576 bytes) rounded up: whole MB up to 10, then to 5 up to 100, to 10
// up to 1000, and to 100 beyond.
uint64_t MegabytesToAskFor(uint64_t bytesToWrite, uint64_t freeBytes);

// The same for files already written and measured on a disk of clusterBytes
// blocks: a small margin (a few blocks and a fiftieth) in place of a quarter.
uint64_t MegabytesToAskForMeasured(uint64_t bytesToWrite, uint64_t freeBytes, uint64_t clusterBytes);

// The same for the disk holding folder, whose free room is read now (none
// after a spent quota: the disk's room is not this user's).
uint64_t MegabytesToFree(const std::filesystem::path& folder, uint64_t bytesToWrite, int error);

// "The disk holding <folder> is full: about <megabytes> MB more are needed."
std::string DiskFullText(const std::string& folder, uint64_t megabytes);

} // namespace fw
