#include "ordering/uploadjobs.h"

#include "core/filehelpers.h"
#include "core/shared/filehelpers.h"
#include "platform/servicecontrol.h"
#include "service/uploadjob.h"

#include <algorithm>
#include <tuple>

namespace fw {

namespace fs = std::filesystem;

namespace {
// The pages wait for this on the user-interface thread.
constexpr int kServiceQueryTimeoutMs = 2000;
} // namespace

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

CUploadJobObject::CUploadJobObject(const UploadJobSummary& job)
    : m_nStatus(job.status),
      m_nNumFiles(job.numFiles),
      m_nNumUploadedFiles(job.numUploadedFiles),
      m_strCreated(FormatUploadDisplayTime(job.created)),
      m_strLastUpdated(FormatUploadDisplayTime(job.lastUpdated)),
      m_strSession(job.session),
      m_strUrl(job.url)
{
}

bool UploadJobListLess(const CUploadJobObject& a, const CUploadJobObject& b)
{
    return std::tie(a.m_strLastUpdated, a.m_nStatus, a.m_strSession) <
           std::tie(b.m_strLastUpdated, b.m_nStatus, b.m_strSession);
}

void CUploadJobs::Insert(std::shared_ptr<CUploadJobObject> object)
{
    // After the equal ones: jobs that agree in all keys are all kept.
    auto at = std::upper_bound(m_Jobs.begin(), m_Jobs.end(), object,
                               [](const auto& x, const auto& y) { return UploadJobListLess(*x, *y); });
    m_Jobs.insert(at, std::move(object));
}

void CUploadJobs::refresh()
{
    m_Jobs.clear();
    if (m_ServiceFolder.empty())
        return;
    if (!m_ServiceName.empty()) {
        std::string answer;
        std::vector<UploadJobSummary> jobs;
        if (QueryServiceText(m_ServiceName, SERVICE_QUERY_UPLOAD_JOBS, answer, kServiceQueryTimeoutMs) == 0 &&
            ParseUploadJobSummaries(answer, jobs)) {
            for (const UploadJobSummary& job : jobs)
                Insert(std::make_shared<CUploadJobObject>(job));
            return;
        }
    }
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
            Insert(std::make_shared<CUploadJobObject>(job));
        }
    }
}

std::shared_ptr<CUploadJobObject> CUploadJobs::getJob(int32_t pos) const
{
    if (pos < 0 || static_cast<size_t>(pos) >= m_Jobs.size())
        return nullptr;
    return m_Jobs[m_Jobs.size() - 1 - static_cast<size_t>(pos)];
}

namespace {

using enum ScriptType;
constexpr ScriptKind P = ScriptKind::PropertyGet;

constexpr ScriptMember kUploadJobsMembers[] = {
    {"refresh", ScriptKind::Method, {}, Empty},
    {"numJobs", P, {}, Long},
    {"getJob", ScriptKind::Method, {Long}, Object},
};

constexpr ScriptMember kUploadJobMembers[] = {
    {"status", P, {}, Long},
    {"numFiles", P, {}, Long},
    {"numUploadedFiles", P, {}, Long},
    {"created", P, {}, Text},
    {"lastUpdated", P, {}, Text},
    {"session", P, {}, Text},
    {"url", P, {}, Text},
};

} // namespace

ScriptMembers CUploadJobs::Members() { return kUploadJobsMembers; }
ScriptMembers CUploadJobObject::Members() { return kUploadJobMembers; }

CScriptValue CUploadJobs::Invoke(size_t slot, std::span<const CScriptValue> args)
{
    switch (slot) {
    case 0: refresh(); return {};
    case 1: return numJobs();
    case 2: return getJob(args.empty() ? 0 : args[0].ToLong());
    default: return {};
    }
}

CScriptValue CUploadJobObject::Invoke(size_t slot, std::span<const CScriptValue>)
{
    switch (slot) {
    case 0: return status();
    case 1: return numFiles();
    case 2: return numUploadedFiles();
    case 3: return created();
    case 4: return lastUpdated();
    case 5: return session();
    case 6: return url();
    default: return {};
    }
}

} // namespace fw
