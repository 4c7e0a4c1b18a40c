/*
 * Holds the pointer to the current document, without owning it, and supplies the size sums and
 * disk-full texts the delivery views share.
 */
#include "delivery/deliverydocument.h"

#include "controls/appaccess.h"
#include "controls/diskfull.h"

#include <algorithm>
#include <atomic>
#include <filesystem>

namespace fw {

namespace {
std::atomic<IDeliveryDocument*> g_document{nullptr};
}

void SetDeliveryDocument(IDeliveryDocument* document)
{
    g_document = document;
}

IDeliveryDocument* GetDeliveryDocument()
{
    return g_document;
}

uint64_t RoundUpToCluster(uint64_t bytes, uint64_t clusterBytes)
{
    if (clusterBytes == 0)
        return bytes;
    // Rounds up by whole division: with clusters of 4096, 5000 gives 9095 / 4096 = 2 clusters, so
    // 8192, while 4096 and 0 stay as they are.
    return (bytes + clusterBytes - 1) / clusterBytes * clusterBytes;
}

uint64_t FolderSizeOnDrive(const std::string& folder, uint64_t clusterBytes)
{
    namespace fs = std::filesystem;
    uint64_t total = 0;
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code e2;
        if (it->is_regular_file(e2) && !it->is_symlink(e2)) {
            const uint64_t size = it->file_size(e2);
            if (!e2)
                total += RoundUpToCluster(size, clusterBytes);
        }
    }
    // If the listing fails this is the sum so far, 0 when the folder never opened; files whose
    // size cannot be read are left out.
    return total;
}

std::string OrderDiskFullText(const std::string& folder, uint64_t megabytes)
{
    return DiskFullText(folder, std::max<uint64_t>(1, megabytes)) + "\n\n" +
           AppText("RENDER_PAGES_DISK_FULL").toStdString();
}

std::string RenderDiskFullText(const IDeliveryDocument& document, uint64_t megabytes)
{
    // The order folder is a private one in the program's temporary folder:
    // the customer knows the latter.
    return OrderDiskFullText(std::filesystem::path(document.GetOrderFolder()).parent_path().string(), megabytes);
}

} // namespace fw
