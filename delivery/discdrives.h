#pragma once
// The disc layer's drive scan: whether this computer has a drive that can
// write CDs or DVDs (the order tells the lab, which offers discs only then).

namespace fw {

// The number of drives that write some CD or DVD medium; 0 when there are
// none or the scan fails.
int CountWritingDrives();
inline bool HasWritingDrive() { return CountWritingDrives() > 0; }

} // namespace fw
