/*
 * Walks a product's XML and clears the orientation tag of the JPEG copies its photo elements name
 * in the product folder.
 */
#include "spread/savedcopies.h"

#include "core/imagefile.h"
#include "spread/spreadxml.h"

#include <filesystem>

namespace fw {

namespace {

void ClearIn(const std::filesystem::path& folder, const CXmlNode& node, int& cleared, bool& failed)
{
    if (node.Name() == spreadxml::kPhoto) {
        for (const char* child : {spreadxml::kFileName, spreadxml::kBackupFileName}) {
            const std::filesystem::path name(node.GetChildText(child));
            // A bare name is the product's own copy; a path is a picture elsewhere.
            if (name.empty() || name.has_parent_path() || name.is_absolute())
                continue;
            const int result = ClearJpegOrientationTag((folder / name).string());
            // Zero counts as neither; a failure is only noted, so the remaining copies are still
            // handled.
            if (result > 0)
                ++cleared;
            else if (result < 0)
                failed = true;
        }
        return;
    }
    for (const auto& child : node.Children())
        ClearIn(folder, *child, cleared, failed);
}

} // namespace

int KeepSavedCopyReading(const std::string& productFolder, const CXmlNode& product)
{
    // With an empty folder, bare names would resolve against the current directory.
    if (productFolder.empty())
        return 0;
    int cleared = 0;
    bool failed = false;
    ClearIn(std::filesystem::path(productFolder), product, cleared, failed);
    // One failure hides the count: three cleared and one failed give -1.
    return failed ? -1 : cleared;
}

} // namespace fw
