// The lab's version record and the products update queue "puq.dat": any
// queue file loads without harm, and every entry it keeps names a file
// inside the data folder.

#include "core/shared/xmlfile.h"
#include "delivery/updatequeue.h"
#include "fuzz/fuzzcommon.h"

namespace fs = std::filesystem;

namespace {

bool Inside(const fs::path& folder, const fs::path& path)
{
    const fs::path normal = path.lexically_normal();
    const auto rel = normal.lexically_relative(folder);
    return !rel.empty() && *rel.begin() != ".." && normal.is_absolute();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static fw::XmlPlatformScope xml;
    static const fs::path folder = fwfuzz::CleanFolder("puq");
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);

    // The input as the version record...
    fwfuzz::WriteFile(folder / "record.xml", bytes);
    fw::CVersionInfo record;
    record.Load(folder / "record.xml");

    // ...and as the queue, beside a version record naming a content address.
    fwfuzz::WriteFile(folder / "version.xml",
                      "<version><productsbgurl>http://127.0.0.1:1/content/</productsbgurl></version>");
    fwfuzz::WriteFile(folder / "puq.dat", bytes);
    fw::CProductsUpdateQueue queue;
    queue.SetLocation(folder, "6.0.52", false);
    if (!queue.Load("20240101120000"))
        return 0;
    for (const fw::CUpdateFileInfo& e : queue.GetEntries()) {
        FUZZ_CHECK(fw::IsContentFolderName(e.folder));
        FUZZ_CHECK(Inside(folder, queue.GetLocalPath(e)));
        if (!e.thumbnail.empty())
            FUZZ_CHECK(Inside(folder, queue.GetLocalPath(e, true)));
        queue.GetRemoteUrl(e);
    }
    fw::CUpdateFileInfo next;
    queue.GetNextFile(next, 1700000000);
    if (!queue.GetEntries().empty()) {
        const std::string local = queue.GetLocalPath(queue.GetEntries().front()).string();
        queue.OnJobFailed(local, 1700000000);
        queue.OnJobTransferred(local);
    }
    return 0;
}
