#include "ordering/uploadjobs.h"

#include "core/filehelpers.h"
#include "core/shared/filehelpers.h"
#include "service/uploadjob.h"

#include <algorithm>
#include <tuple>

namespace fw {

namespace fs = std::filesystem;

CUploadJobObject::CUploadJobObject(const CUploadJob& job)
    : m_nStatus(job.GetDisplayStatus()),
      m_nNumFiles(job.GetFileCount()),
      m_nNumUploadedFiles(job.CountUploadedFiles()),
      m_strCreated(job.GetCreatedText()),
      m_strLastUpdated(job.GetLastUpdatedText()),
      m_strSession(job.GetSession()),
      m_strUrl(job.GetUrl())
{
}

bool UploadJobListLess(const CUploadJobObject& a, const CUploadJobObject& b)
{
    return std::tie(a.m_strLastUpdated, a.m_nStatus, a.m_strSession) <
           std::tie(b.m_strLastUpdated, b.m_nStatus, b.m_strSession);
}

void CUploadJobs::refresh()
{
    m_Jobs.clear();
    if (m_ServiceFolder.empty())
        return;
    for (const char* stage : {"input", "upload", "done", "failed"}) {
        const fs::path folder = m_ServiceFolder / stage;
        NameSet names;
        ListFolderEntries(folder, "*.*", names, ListMode::Folders);
        for (const std::string& name : names) {
            if (!GetFileExtension(name).empty() || !IsPlainFileName(name))
                continue;
            CUploadJob job;
            if (job.Load(folder / name / kUploadJobFileName) != 1)
                continue;
            auto object = std::make_shared<CUploadJobObject>(job);
            // After the equal ones: jobs that agree in all keys are all kept.
            auto at = std::upper_bound(m_Jobs.begin(), m_Jobs.end(), object,
                                       [](const auto& x, const auto& y) { return UploadJobListLess(*x, *y); });
            m_Jobs.insert(at, std::move(object));
        }
    }
}

std::shared_ptr<CUploadJobObject> CUploadJobs::getJob(int32_t pos) const
{
    if (pos < 0 || static_cast<size_t>(pos) >= m_Jobs.size())
        return nullptr;
    return m_Jobs[m_Jobs.size() - 1 - static_cast<size_t>(pos)];
}

} // namespace fw
