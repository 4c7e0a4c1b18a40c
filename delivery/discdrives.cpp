/*
 * Counts the drives that can write some CD or DVD medium by starting libburn, scanning once,
 * adding up the write flags and shutting the library down again.
 */
#include "delivery/discdrives.h"

#include <libburn/libburn.h>

#include <mutex>

namespace fw {

using namespace burn;

int CountWritingDrives()
{
    // libburn keeps process-wide state: one scan at a time.
    static std::mutex lock;
    std::lock_guard guard(lock);
    if (!burn_initialize())
        return 0;
    char never[] = "NEVER";
    char sorry[] = "SORRY";
    char prefix[] = "framewright : ";
    burn_msgs_set_severities(never, sorry, prefix);
    burn_drive_info* drives = nullptr;
    unsigned int count = 0;
    int writers = 0;
    if (burn_drive_scan(&drives, &count) > 0 && drives) {
        for (unsigned int i = 0; i < count; ++i) {
            const burn_drive_info& d = drives[i];
            // A drive adds 1 however many media it writes: CD-R and DVD-R together still count
            // once.
            if (d.write_cdr || d.write_cdrw || d.write_dvdr || d.write_dvdram)
                ++writers;
        }
        burn_drive_info_free(drives);
    }
    burn_finish();
    return writers;
}

} // namespace fw
