/*
 * Tracks background downloads that a download engine carries out, and tells windows when they end.
 * The manager owns the job objects, the callback and the saved job list, while the engine holds
 * the transfers under the same ids. An engine event is queued to the thread of the callback's
 * context object, where the callback stores the file names under an event number, removes the job,
 * settles the transfer and posts that number to the registered windows. The lock covers the
 * callback's tables, not the job list.
 */
#include "delivery/bitsmanager.h"

#include "core/shared/textutil.h"
#include "core/shared/xmlfile.h"
#include "core/shared/xmlnode.h"
#include "platform/qt/postmessage.h"

#include <QMetaObject>
#include <QObject>
#include <QThread>

#include <algorithm>
#include <mutex>

namespace fw {

namespace fs = std::filesystem;

namespace {

// Guards the callback's tables; a plain static, so it is there before and
// after the start-up's Init and the exit's Delete.
std::mutex g_bitsLock;

std::string LocalStamp(std::time_t t)
{
    std::tm tm {};
    localtime_r(&t, &tm);
    char buf[32];
    // Fixed width with leading zeros: 5 March 2024, 09:07:03 becomes 20240305090703. tm_year
    // counts from 1900 and tm_mon from 0, hence the additions.
    std::snprintf(buf, sizeof buf, "%04d%02d%02d%02d%02d%02d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                  tm.tm_hour, tm.tm_min, tm.tm_sec);
    return buf;
}

} // namespace

void InitBitsLock() {}
void DeleteBitsLock() {}

// ---- CBitsJob ------------------------------------------------------------------

CBitsJob::CBitsJob(CBitsManager* manager, std::string displayName, std::string version, int kind)
    : m_displayName(std::move(displayName)), m_version(std::move(version)), m_kind(kind)
{
    std::string id;
    // A null manager skips the engine, which LoadJobList uses to build a job for a transfer that
    // already exists. Unless creation succeeds, the job stays detached and its engine calls return
    // 0.
    const bool created = manager && manager->m_engine && manager->m_engine->CreateJob(m_displayName, id);
    m_started = std::time(nullptr);
    if (created) {
        m_manager = manager;
        m_attached = true;
        m_id = id;
    }
}

CBitsJob::~CBitsJob() = default;

int CBitsJob::AddFile(const std::string& remoteUrl, const fs::path& localPath)
{
    if (!m_attached)
        return 0;
    return m_manager->m_engine->AddFile(m_id, remoteUrl, localPath) ? 1 : 0;
}

int CBitsJob::SetNotify(QObject* window)
{
    if (!m_attached)
        return 0;
    // The window is registered before the engine gets the callback, so an event that follows at
    // once already finds its receiver.
    m_manager->m_callback->Register(m_id, window, m_kind);
    return m_manager->m_engine->SetNotify(m_id, m_manager->m_callback) ? 1 : 0;
}

int CBitsJob::SetPriority(int level)
{
    if (!m_attached)
        return 0;
    return m_manager->m_engine->SetPriority(m_id, level) ? 1 : 0;
}

int CBitsJob::Resume()
{
    if (!m_attached)
        return 0;
    m_manager->m_engine->Resume(m_id);
    return 1;
}

int CBitsJob::Cancel()
{
    if (!m_attached)
        return 0;
    // Only the engine's transfer is cancelled; the object stays in the manager's list until it is
    // removed.
    return m_manager->m_engine->Cancel(m_id) ? 1 : 0;
}

// Settles a transfer that has ended: a transferred one is completed, a failed one cancelled, and
// both give 1. It gives 0 while the transfer is in another state or the engine has no information
// on it.
int CBitsJob::Finish()
{
    DownloadJobInfo info;
    if (!m_attached || !m_manager->m_engine->GetInfo(m_id, info))
        return 0;
    if (info.state == DownloadJobState::Transferred) {
        m_manager->m_engine->Complete(m_id);
        return 1;
    }
    if (info.state == DownloadJobState::Error) {
        m_manager->m_engine->Cancel(m_id);
        return 1;
    }
    return 0;
}

int CBitsJob::GetAgeSeconds() const
{
    // Wall-clock difference, so it turns negative when the clock is set back before the start
    // time. For a reloaded job it counts from the saved start.
    return static_cast<int>(std::time(nullptr) - m_started);
}

// The manager deletes a listed job and saves the list; a job without a manager deletes itself.
// Callers must not use the pointer afterwards.
int CBitsJob::Remove()
{
    if (m_manager)
        m_manager->RemoveJob(this);
    else
        delete this;
    return 1;
}

bool CBitsJob::GetInfo(DownloadJobInfo& info) const
{
    return m_attached && m_manager->m_engine->GetInfo(m_id, info);
}

std::unique_ptr<CXmlNode> CBitsJob::ToXml() const
{
    auto node = std::make_unique<CXmlNode>("job");
    node->AddTextChild("guid", m_id);
    node->AddTextChild("name", m_displayName);
    node->AddTextChild("version", m_version);
    node->AddTextChild("started", LocalStamp(m_started));
    node->AddChildInt("id", m_kind);
    return node;
}

// ---- CBitsCallback ---------------------------------------------------------------

CBitsCallback::CBitsCallback(CBitsManager* owner) : m_owner(owner), m_context(std::make_unique<QObject>()) {}

CBitsCallback::~CBitsCallback()
{
    // The last reference may go on a transfer thread; the context belongs to the owner's.
    if (m_context && m_context->thread() != QThread::currentThread())
        m_context.release()->deleteLater();
}

void CBitsCallback::Register(const std::string& jobId, QObject* window, int kind)
{
    std::lock_guard lock(g_bitsLock);
    auto range = m_registrations.equal_range(jobId);
    for (auto it = range.first; it != range.second;) {
        // Drops entries of destroyed windows and any earlier entry of this window, so registering
        // twice yields one message, with the newer kind. A null window only clears out the dead
        // entries.
        if (it->second.window.isNull() || it->second.window.data() == window)
            it = m_registrations.erase(it);
        else
            ++it;
    }
    if (window)
        m_registrations.emplace(jobId, Registration{QPointer<QObject>(window), kind});
}

std::vector<std::string> CBitsCallback::GetJobEvent(int eventNumber) const
{
    std::lock_guard lock(g_bitsLock);
    auto it = m_events.find(eventNumber);
    return it == m_events.end() ? std::vector<std::string>() : it->second;
}

void CBitsCallback::OnJobTransferred(const std::string& jobId)
{
    // The queued call holds a weak reference and its own copy of the id, so a pending event
    // neither keeps the callback alive nor runs after it is gone.
    std::weak_ptr<CBitsCallback> self = weak_from_this();
    QMetaObject::invokeMethod(
        m_context.get(), [self, jobId] {
            if (auto s = self.lock())
                s->JobTransferred(jobId);
        },
        Qt::QueuedConnection);
}

void CBitsCallback::OnJobError(const std::string& jobId)
{
    std::weak_ptr<CBitsCallback> self = weak_from_this();
    QMetaObject::invokeMethod(
        m_context.get(), [self, jobId] {
            if (auto s = self.lock())
                s->JobError(jobId);
        },
        Qt::QueuedConnection);
}

// Files the names under a fresh number, then has the manager delete the job object and save its
// list. The lock ends before that, so it is not held during the file write.
int CBitsCallback::StoreEvent(const std::string& jobId, std::vector<std::string> names)
{
    int number;
    {
        std::lock_guard lock(g_bitsLock);
        number = ++m_lastEvent;
        m_events[number] = std::move(names);
    }
    m_owner->RemoveJobById(jobId);
    return number;
}

void CBitsCallback::JobTransferred(const std::string& jobId)
{
    DownloadJobInfo info;
    if (!m_owner || !m_owner->m_engine->GetInfo(jobId, info) || info.state != DownloadJobState::Transferred)
        return;   // settled meanwhile
    // This deletes the CBitsJob, so the steps below work from jobId and the engine alone. The
    // names are stored before the message goes out, so a receiver can look them up by number.
    const int number = StoreEvent(jobId, info.localNames);
    const bool completed = m_owner->m_engine->Complete(jobId);
    Report(jobId, completed ? kMsgDownloadTransferred : kMsgDownloadFailed, number);
}

void CBitsCallback::JobError(const std::string& jobId)
{
    DownloadJobInfo info;
    if (!m_owner || !m_owner->m_engine->GetInfo(jobId, info) || info.state != DownloadJobState::Error)
        return;
    const int number = StoreEvent(jobId, info.localNames);
    // The result is not needed here: the windows are told of the failure either way.
    m_owner->m_engine->Cancel(jobId);
    Report(jobId, kMsgDownloadFailed, number);
}

// Takes the job's registrations out of the table under the lock and posts after releasing it.
// Since they are erased, a later report for the same id reaches no one unless a window registers
// again.
void CBitsCallback::Report(const std::string& jobId, uint32_t message, int eventNumber)
{
    std::vector<Registration> targets;
    {
        std::lock_guard lock(g_bitsLock);
        auto range = m_registrations.equal_range(jobId);
        for (auto it = range.first; it != range.second; ++it)
            targets.push_back(it->second);
        m_registrations.erase(jobId);
    }
    // A window may have been destroyed since it registered; its QPointer is then null and it is
    // skipped. The others get their kind and the event number, which GetJobEvent turns back into
    // file names.
    for (const Registration& r : targets)
        if (!r.window.isNull())
            PostWindowMessage(r.window.data(), message, static_cast<MsgWParam>(r.kind),
                              static_cast<MsgLParam>(eventNumber));
}

// ---- CBitsManager ------------------------------------------------------------------

CBitsManager::CBitsManager(const fs::path& storeFolder)
{
    const fs::path store = storeFolder.empty() ? CDownloadEngine::DefaultStoreFolder() : storeFolder;
    if (!store.empty())
        m_engine = CDownloadEngine::ForStore(store);
    // Without an engine there is no callback either, and CreateJob returns null.
    if (m_engine)
        m_callback = std::make_shared<CBitsCallback>(this);
}

CBitsManager::~CBitsManager()
{
    // Jobs go first, as they point back to this manager. The callback is detached before its
    // reference is dropped, because others may still hold one, and its handlers check m_owner
    // before using it.
    for (CBitsJob* job : m_jobs)
        delete job;
    m_jobs.clear();
    if (m_callback)
        m_callback->Detach();
    m_callback.reset();
    m_engine.reset();
}

int CBitsManager::LoadJobList(const fs::path& path, QObject* window)
{
    // Remembered before reading, so that SaveJobList has its path even when the file is missing or
    // unreadable (-1) or has another version (0).
    m_jobListFile = path;
    std::unique_ptr<CXmlNode> root;
    if (LoadXmlFile(path, root) != 0 || !root)
        return -1;
    if (root->GetChildInt("version") != 1)
        return 0;
    for (const auto& child : root->Children()) {
        if (child->Name() != "job" || !m_engine)
            continue;
        const std::string id = child->GetChildText("guid");
        // The id names a record file of the downloader: only the plain form.
        if (!IsGuidText(id) || FindJobById(id) || !m_engine->Attach(id))
            continue;
        // The null manager keeps the constructor from creating a second transfer; the fields below
        // tie the object to the attached one.
        auto* job = new CBitsJob(nullptr, child->GetChildText("name"), child->GetChildText("version"),
                                 child->GetChildInt("id"));
        job->m_manager = this;
        job->m_attached = true;
        job->m_id = id;
        job->m_started = ParseCompactTimestamp(child->GetChildText("started"));
        // A transfer that ended before this load is settled here without a message, and its job
        // never enters the list.
        if (job->Finish()) {
            delete job;
            continue;
        }
        m_jobs.push_back(job);
        if (window)
            job->SetNotify(window);
    }
    return 1;
}

int CBitsManager::SaveJobList()
{
    if (m_jobListFile.empty())
        return 0;
    CXmlNode root("bitsjobs");
    root.AddChildInt("version", 1);
    for (const CBitsJob* job : m_jobs)
        root.AppendChild(job->ToXml());
    return SaveXmlFile(m_jobListFile, &root) == 0 ? 1 : 0;
}

CBitsJob* CBitsManager::CreateJob(const std::string& displayName, const std::string& version, int kind)
{
    if (!m_engine)
        return nullptr;
    // The constructor cannot return a failure, so m_attached tells whether the engine took the
    // job. The manager keeps ownership of the pointer it returns.
    auto* job = new CBitsJob(this, displayName, version, kind);
    if (!job->m_attached) {
        delete job;
        return nullptr;
    }
    m_jobs.push_back(job);
    SaveJobList();
    return job;
}

CBitsJob* CBitsManager::FindJobByName(const std::string& displayName) const
{
    for (CBitsJob* job : m_jobs)
        if (job->m_displayName == displayName)
            return job;
    return nullptr;
}

CBitsJob* CBitsManager::FindJobById(const std::string& id) const
{
    for (CBitsJob* job : m_jobs)
        if (job->m_id == id)
            return job;
    return nullptr;
}

void CBitsManager::RemoveJob(CBitsJob* job)
{
    // Looked up by address, so a pointer that is not in the list is neither read nor deleted.
    auto it = std::find(m_jobs.begin(), m_jobs.end(), job);
    if (it != m_jobs.end()) {
        m_jobs.erase(it);
        delete job;
    }
    SaveJobList();
}

void CBitsManager::RemoveJobById(const std::string& id)
{
    if (CBitsJob* job = FindJobById(id))
        RemoveJob(job);
}

int CBitsManager::FinishJobsByName(const std::string& displayName)
{
    if (!m_engine)
        return 0;
    // Goes through the engine's own jobs, not m_jobs, so it also reaches transfers the list lacks.
    // Unfinished ones are left alone, and the result is 1 even when no name matches.
    for (const DownloadJobInfo& info : m_engine->EnumJobs()) {
        if (info.displayName != displayName)
            continue;
        if (info.state == DownloadJobState::Transferred)
            m_engine->Complete(info.id);
        else if (info.state == DownloadJobState::Error)
            m_engine->Cancel(info.id);
    }
    return 1;
}

std::vector<std::string> CBitsManager::GetJobEvent(int eventNumber) const
{
    return m_callback ? m_callback->GetJobEvent(eventNumber) : std::vector<std::string>();
}

} // namespace fw
