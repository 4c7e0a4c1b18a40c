#include "controls/diskfull.h"

#include "controls/appaccess.h"
#include "platform/qt/volumes.h"

#include <algorithm>
#include <cerrno>

namespace fw {

namespace {

constexpr uint64_t kMegabyte = 1048576;

uint64_t RoundUpTo(uint64_t value, uint64_t step)
{
    return (value + step - 1) / step * step;
}

// What is missing and the margin, in MB rounded as a person says it.
uint64_t RoundedMegabytes(uint64_t bytesToWrite, uint64_t freeBytes, uint64_t margin)
{
    const uint64_t missing = bytesToWrite > freeBytes ? bytesToWrite - freeBytes : 0;
    const uint64_t mb = (missing + margin + kMegabyte - 1) / kMegabyte;
    if (mb <= 10)
        return mb;
    if (mb <= 100)
        return RoundUpTo(mb, 5);
    if (mb <= 1000)
        return RoundUpTo(mb, 10);
    return RoundUpTo(mb, 100);
}

} // namespace

bool IsDiskFullError(int error)
{
    return error == ENOSPC || error == EDQUOT;
}

uint64_t MegabytesToAskFor(uint64_t bytesToWrite, uint64_t freeBytes)
{
    return RoundedMegabytes(bytesToWrite, freeBytes, std::max<uint64_t>(kMegabyte, bytesToWrite / 4));
}

uint64_t MegabytesToAskForMeasured(uint64_t bytesToWrite, uint64_t freeBytes, uint64_t clusterBytes)
{
    // The files are known to the byte: a few blocks for the folder and its
    // mark, and a little for what changes on the disk meanwhile.
    const uint64_t cluster = std::max<uint64_t>(clusterBytes, 4096);
    return RoundedMegabytes(bytesToWrite, freeBytes, 4 * cluster + bytesToWrite / 50);
}

uint64_t MegabytesToFree(const std::filesystem::path& folder, uint64_t bytesToWrite, int error)
{
    VolumeInfo info;
    const uint64_t free = error != EDQUOT && ReadVolumeSpace(folder, info) ? info.availableBytes : 0;
    return MegabytesToAskFor(bytesToWrite, free);
}

std::string DiskFullText(const std::string& folder, uint64_t megabytes)
{
    std::string text = AppText("DISK_FULL_ROOM_NEEDED").toStdString();
    const std::string amount = std::to_string(megabytes) + " MB";
    // A folder's name may hold "%s" itself: each value is looked for after
    // the one before.
    size_t from = 0;
    for (const std::string& value : {folder, amount}) {
        const size_t at = text.find("%s", from);
        if (at == std::string::npos) {
            text += " " + value;
            from = text.size();
        } else {
            text.replace(at, 2, value);
            from = at + value.size();
        }
    }
    return text;
}

} // namespace fw
