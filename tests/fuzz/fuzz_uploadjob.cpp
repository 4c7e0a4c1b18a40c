// "upload.dat" job files as the desktop program leaves them for the upload
// service: a job that loads saves and loads again the same, and the names of
// its pictures that the service would use stay inside the job folder.

#include "service/uploadjob.h"
#include "core/shared/xmlfile.h"
#include "fuzz/fuzzcommon.h"

namespace fs = std::filesystem;

namespace {

bool SameJob(const fw::CUploadJob& a, const fw::CUploadJob& b)
{
    if (a.GetStatus() != b.GetStatus() || a.GetSession() != b.GetSession() || a.GetUrl() != b.GetUrl() ||
        a.GetFinalizeUrl() != b.GetFinalizeUrl() || a.IsFinalized() != b.IsFinalized() ||
        a.GetCreatedText() != b.GetCreatedText() || a.GetLastUpdatedText() != b.GetLastUpdatedText() ||
        a.GetFiles().size() != b.GetFiles().size())
        return false;
    for (size_t i = 0; i < a.GetFiles().size(); ++i) {
        const fw::CUploadJobFile& x = a.GetFiles()[i];
        const fw::CUploadJobFile& y = b.GetFiles()[i];
        if (x.filename != y.filename || x.orgfilename != y.orgfilename || x.external_itemid != y.external_itemid ||
            x.status != y.status || x.ismask != y.ismask)
            return false;
    }
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static fw::XmlPlatformScope xml;
    static const fs::path folder = fwfuzz::CleanFolder("job");
    const fs::path file = folder / fw::kUploadJobFileName;
    fwfuzz::WriteFile(file, data, size);

    const auto clock = [] { return int64_t{1700000000}; };
    fw::CUploadJob job(clock);
    if (!job.Load(file))
        return 0;
    for (const fw::CUploadJobFile& f : job.GetFiles())
        if (fw::IsPlainFileName(f.filename))
            FUZZ_CHECK((folder / f.filename).parent_path() == folder && (folder / f.filename).filename() == f.filename);
    job.GetDisplayStatus();
    job.GetNextTry();

    const fs::path copy = folder / "copy.dat";
    FUZZ_CHECK(job.Save(copy) == 1);
    fw::CUploadJob again(clock);
    FUZZ_CHECK(again.Load(copy) == 1);
    FUZZ_CHECK(SameJob(job, again));
    return 0;
}
