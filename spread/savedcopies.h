#pragma once
// The picture copies of a product saved by an earlier version. Those read a
// picture as stored, its orientation tag ignored, and a frame's crop is in
// those pixels; copies are now written upright without a tag. A copy that
// still carries a turning tag was saved the old way: clearing its tag keeps
// its reading (older versions ignore the tag, so they read it the same).

#include "core/shared/xmlnode.h"

#include <string>

namespace fw {

// Clears the turning orientation tags of the pictures in productFolder that
// the photo frames of product (its node or any above its spreads) name by
// file name; pictures elsewhere are not touched. The count cleared, or -1
// when one could not be written.
int KeepSavedCopyReading(const std::string& productFolder, const CXmlNode& product);

} // namespace fw
