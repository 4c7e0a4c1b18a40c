// The background downloads' job list "bitsjobs.dat": any list loads without
// harm, takes up only jobs the downloader knows, by their plain ids, and
// writes back a list that loads to the same jobs. "@JOB@" in the input stands
// for the id of a job that exists in the store.

#include <QCoreApplication>

#include "core/shared/xmlfile.h"
#include "delivery/bitsmanager.h"
#include "fuzz/fuzzcommon.h"

namespace fs = std::filesystem;

namespace {

fw::CBitsManager* g_manager = nullptr;
std::string g_jobId;

std::vector<std::string> Ids(const fw::CBitsManager& m)
{
    std::vector<std::string> ids;
    for (const fw::CBitsJob* job : m.Jobs())
        ids.push_back(job->GetId() + "|" + job->GetDisplayName() + "|" + job->GetVersion() + "|" +
                      std::to_string(job->GetKind()));
    return ids;
}

void DropJobs(fw::CBitsManager& m)
{
    while (!m.Jobs().empty())
        m.RemoveJob(m.Jobs().front());
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    static QCoreApplication app(*argc, *argv);
    static fw::XmlPlatformScope xml;
    const fs::path folder = fwfuzz::CleanFolder("bits");
    fw::InitBitsLock();
    g_manager = new fw::CBitsManager(folder / "store");
    g_manager->LoadJobList(folder / "none.dat", nullptr);
    fw::CBitsJob* job = g_manager->CreateJob("seed job", "1", fw::kBitsKindProductContent);
    if (!job)
        std::abort();
    g_jobId = job->GetId();
    DropJobs(*g_manager);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const fs::path folder = fwfuzz::TempFolder() / "bits";
    std::string bytes(reinterpret_cast<const char*>(data), size);
    for (size_t at; (at = bytes.find("@JOB@")) != std::string::npos;)
        bytes.replace(at, 5, g_jobId);
    const fs::path list = folder / fw::kBitsJobListFileName;
    fwfuzz::WriteFile(list, bytes);

    const int rc = g_manager->LoadJobList(list, nullptr);
    FUZZ_CHECK(rc >= -1 && rc <= 1);
    for (const fw::CBitsJob* job : g_manager->Jobs())
        FUZZ_CHECK(job->GetId() == g_jobId);
    const std::vector<std::string> loaded = Ids(*g_manager);
    if (rc == 1) {
        FUZZ_CHECK(g_manager->SaveJobList() == 1);
        // Dropping the jobs rewrites the list: keep the saved one aside.
        const std::string saved = fwfuzz::ReadFile(list);
        DropJobs(*g_manager);
        fwfuzz::WriteFile(list, saved);
        FUZZ_CHECK(g_manager->LoadJobList(list, nullptr) == 1);
        FUZZ_CHECK(Ids(*g_manager) == loaded);
    }
    // Forget the jobs without cancelling them: the seed job stays in the store.
    DropJobs(*g_manager);
    return 0;
}
