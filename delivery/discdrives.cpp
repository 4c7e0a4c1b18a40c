#include "delivery/discdrives.h"

#include "platform/burner.h"

namespace fw {

int CountWritingDrives()
{
    CBurner burner;
    int writers = 0;
    for (const BurnerDriveInfo& drive : burner.ScanDrives())
        if (drive.writer)
            ++writers;
    return writers;
}

} // namespace fw
