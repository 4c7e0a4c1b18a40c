#pragma once

// Waits until what is read from a file may be kept against its stamp: its
// last change lies far enough back that a later write cannot hide.

#include "core/filehelpers.h"

#include <chrono>
#include <string>
#include <thread>

namespace fwtest {

// False when the file is not settled within ten seconds (or is gone).
inline bool WaitUntilSettled(const std::string& path)
{
    for (int tries = 0; tries < 1000; ++tries) {
        fw::FileStamp stamp;
        if (fw::ReadFileStamp(path, stamp) && fw::FileStampHolds(path, stamp))
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

} // namespace fwtest
