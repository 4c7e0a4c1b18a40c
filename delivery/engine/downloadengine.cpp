/*
 * Fetches files over HTTP in jobs that outlive the process: each job is mirrored in an XML record
 * that the constructor reads back, while its data collects in part files. Public calls look the
 * job up under m_mutex, change it and rewrite its record. StartTransfer gives a job a thread
 * running Transfer, which takes the files in order, resumes and retries them, and reports the
 * outcome to the listener. StopTransfer sets the run's stop flag and joins the thread with the
 * mutex released. The usual order is CreateJob, AddFile, SetNotify, Resume, then Complete or
 * Cancel.
 */
#include "delivery/engine/downloadengine.h"

#include "core/shared/textutil.h"
#include "core/shared/xmlfile.h"
#include "core/shared/xmlnode.h"
#include "platform/httpclient.h"
#include "platform/specialfolders.h"

#include <algorithm>
#include <cstdio>
#include <system_error>

namespace fw {

namespace fs = std::filesystem;

namespace {

// LoadStore deletes a record with any other version, so raising this number drops the jobs already
// stored.
constexpr int kRecordVersion = 1;
// Records that nobody settled are dropped after this long.
constexpr std::time_t kJobLifetimeSeconds = 90 * 24 * 3600;

// TransientError counts as active because its thread is only waiting for the next attempt. Attach
// and Resume rely on this to restart a job whose record was left in one of these states.
bool IsActive(DownloadJobState s)
{
    return s == DownloadJobState::Queued || s == DownloadJobState::Connecting ||
           s == DownloadJobState::Transferring || s == DownloadJobState::TransientError;
}

std::string ToText(int64_t v)
{
    return std::to_string(v);
}

// The whole text must be a number: "12x" and "" give the fallback. A value beyond 64 bits is
// clamped to the limit by strtoll, not replaced by the fallback.
int64_t ToInt64(const std::string& text, int64_t fallback)
{
    if (text.empty())
        return fallback;
    char* end = nullptr;
    const long long v = std::strtoll(text.c_str(), &end, 10);
    return end && *end == '\0' ? static_cast<int64_t>(v) : fallback;
}

// A target named by a stored record: absolute, with a file name, no "." or "..".
bool IsSafeTarget(const fs::path& p)
{
    // A path ending in a separator has no file name and is refused here; "/data/a/../b.bin" is
    // refused by the loop below.
    if (!p.is_absolute() || !p.has_filename())
        return false;
    for (const auto& part : p)
        if (part == "." || part == "..")
            return false;
    return true;
}

// Guards g_engines. The map holds weak pointers so that it does not keep an engine, and with it
// the transfer threads, alive.
std::mutex g_enginesMutex;
std::map<fs::path, std::weak_ptr<CDownloadEngine>> g_engines;

} // namespace

bool IsGuidText(const std::string& text)
{
    // Groups of 8, 4, 4, 4 and 12 digits plus four hyphens make 36 characters, which puts the
    // hyphens at 8, 13, 18 and 23. Upper-case digits are refused.
    if (text.size() != 36)
        return false;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (i == 8 || i == 13 || i == 18 || i == 23) {
            if (c != '-')
                return false;
        } else if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) {
            return false;
        }
    }
    return true;
}

std::shared_ptr<CDownloadEngine> CDownloadEngine::ForStore(const fs::path& storeFolder)
{
    // Normalising is purely textual: "a/./b" and "a/b" share an engine, but symbolic links are not
    // resolved.
    const fs::path key = storeFolder.lexically_normal();
    std::lock_guard lock(g_enginesMutex);
    if (auto existing = g_engines[key].lock())
        return existing;
    // Built while the mutex is held, so two callers asking at once cannot both load the same
    // store.
    auto engine = std::make_shared<CDownloadEngine>(key);
    g_engines[key] = engine;
    return engine;
}

fs::path CDownloadEngine::DefaultStoreFolder()
{
    const fs::path base = GetSpecialFolder(SpecialFolder::UserAppData);
    return base.empty() ? fs::path() : base / "framewright" / "downloads";
}

CDownloadEngine::CDownloadEngine(fs::path storeFolder) : m_store(std::move(storeFolder))
{
    LoadStore();
}

CDownloadEngine::~CDownloadEngine()
{
    // The threads run on this object, so each must be joined before the members go. The job states
    // are left as they are instead of becoming Suspended, which is what lets Attach restart them
    // later.
    std::unique_lock lock(m_mutex);
    // Running jobs keep their state in the store and go on in the next run.
    for (auto& [id, job] : m_jobs)
        StopTransfer(job, lock);
}

void CDownloadEngine::SetRetryPolicy(std::chrono::milliseconds delay, int attemptsWithoutProgress)
{
    std::lock_guard lock(m_mutex);
    m_retryDelay = delay;
    // Zero or less becomes 1, meaning the first attempt without new bytes fails the job. A running
    // transfer keeps the count it read at its start, but picks up a new delay at its next wait.
    m_attemptsWithoutProgress = attemptsWithoutProgress > 0 ? attemptsWithoutProgress : 1;
}

void CDownloadEngine::SetCaFile(fs::path caFile)
{
    std::lock_guard lock(m_mutex);
    m_caFile = std::move(caFile);
}

void CDownloadEngine::SetUserAgent(std::string agent)
{
    std::lock_guard lock(m_mutex);
    m_agent = std::move(agent);
}

fs::path CDownloadEngine::RecordPath(const std::string& id) const
{
    return m_store / (id + ".job");
}

fs::path CDownloadEngine::PartFilePath(const fs::path& local, const std::string& jobId)
{
    // For "/data/film.mp4" this gives "/data/.film.mp4.<job id>.part". Staying in the target's
    // folder lets Complete finish with a plain rename, and the id keeps two jobs with the same
    // target apart.
    return local.parent_path() / ("." + local.filename().string() + "." + jobId + ".part");
}

// Called from the constructor before other threads can reach the object, hence no lock. It only
// fills m_jobs; no transfer starts until Attach or Resume.
void CDownloadEngine::LoadStore()
{
    std::error_code ec;
    if (m_store.empty() || !fs::is_directory(m_store, ec))
        return;
    const std::time_t now = std::time(nullptr);
    for (const auto& entry : fs::directory_iterator(m_store, ec)) {
        const fs::path p = entry.path();
        if (p.extension() != ".job" || !IsGuidText(p.stem().string()))
            continue;
        std::unique_ptr<CXmlNode> root;
        // The id inside must match the file name, because later saves and deletes build the
        // record's path from the id alone.
        if (LoadXmlFile(p, root) != 0 || root->GetChildInt("version") != kRecordVersion ||
            root->GetChildText("guid") != p.stem().string()) {
            fs::remove(p, ec);
            continue;
        }
        auto job = std::make_shared<Job>();
        job->id = p.stem().string();
        job->name = root->GetChildText("name");
        job->priority = root->GetChildInt("priority");
        // A missing or malformed time becomes 0, so the age check below treats the record as
        // expired.
        job->created = static_cast<std::time_t>(ToInt64(root->GetChildText("created"), 0));
        const int state = root->GetChildInt("state");
        // The range matches the enumerators 0 to 8; a number outside it is loaded as Error, which
        // Resume refuses but Cancel can still clear away.
        job->state = state >= 0 && state <= 8 ? static_cast<DownloadJobState>(state) : DownloadJobState::Error;
        job->started = root->GetChildInt("started") != 0;
        job->error = root->GetChildText("error");
        bool sound = true;
        for (const CXmlNode* f : root->CollectElements("file")) {
            File file;
            file.url = f->GetChildText("url");
            file.local = fs::path(f->GetChildText("local"));
            // -1 stands for a size not yet known, the same as in a newly added file.
            file.total = ToInt64(f->GetChildText("total"), -1);
            file.etag = f->GetChildText("etag");
            file.lastModified = f->GetChildText("lastmodified");
            file.done = f->GetChildInt("done") != 0;
            if (!IsSafeTarget(file.local) || !IsHttpUrl(file.url))
                sound = false;
            job->files.push_back(std::move(file));
        }
        // Part files are removed only for an expired record. When a target failed the check, the
        // part paths would be derived from that same target, so only the record itself is deleted.
        if (!sound || now - job->created > kJobLifetimeSeconds) {
            // A record naming a place it may not, or one nobody came back for.
            if (sound)
                RemoveParts(*job);
            fs::remove(p, ec);
            continue;
        }
        m_jobs[job->id] = job;
    }
}

// Writes everything a later run needs; thread, stop flag and listener exist only in memory.
// Callers hold m_mutex so that the fields do not change while they are written.
bool CDownloadEngine::SaveJob(const Job& job) const
{
    std::error_code ec;
    // The error code is not looked at here; the result rests on whether SaveXmlFile succeeds.
    MakePrivateFolders(m_store.parent_path(), m_store.filename(), ec);
    CXmlNode root("downloadjob");
    root.AddChildInt("version", kRecordVersion);
    root.AddTextChild("guid", job.id);
    root.AddTextChild("name", job.name);
    root.AddChildInt("priority", job.priority);
    root.AddTextChild("created", ToText(static_cast<int64_t>(job.created)));
    root.AddChildInt("state", static_cast<int>(job.state));
    root.AddChildInt("started", job.started ? 1 : 0);
    root.AddTextChild("error", job.error);
    for (const File& f : job.files) {
        CXmlNode* n = root.AddChild("file");
        n->AddTextChild("url", f.url);
        n->AddTextChild("local", f.local.string());
        n->AddTextChild("total", ToText(f.total));
        n->AddTextChild("etag", f.etag);
        n->AddTextChild("lastmodified", f.lastModified);
        n->AddChildInt("done", f.done ? 1 : 0);
    }
    return SaveXmlFile(RecordPath(job.id), &root) == 0;
}

void CDownloadEngine::DeleteJobRecord(const std::string& id) const
{
    std::error_code ec;
    fs::remove(RecordPath(id), ec);
}

void CDownloadEngine::RemoveParts(const Job& job) const
{
    std::error_code ec;
    for (const File& f : job.files)
        fs::remove(PartFilePath(f.local, job.id), ec);
}

// The caller must hold m_mutex. The returned pointer keeps the job alive even if it is erased from
// m_jobs while StopTransfer has the mutex released.
std::shared_ptr<CDownloadEngine::Job> CDownloadEngine::Find(const std::string& id) const
{
    auto it = m_jobs.find(id);
    return it == m_jobs.end() ? nullptr : it->second;
}

bool CDownloadEngine::CreateJob(const std::string& displayName, std::string& id)
{
    id = CreateGuidText();
    if (id.empty())
        return false;
    auto job = std::make_shared<Job>();
    job->id = id;
    job->name = displayName;
    job->priority = 1;
    job->created = std::time(nullptr);
    std::lock_guard lock(m_mutex);
    // The record is written before the job enters the map, so a failed write leaves no job behind
    // and hands back an empty id.
    if (!SaveJob(*job)) {
        id.clear();
        return false;
    }
    m_jobs[job->id] = job;
    return true;
}

bool CDownloadEngine::Attach(const std::string& id)
{
    std::unique_lock lock(m_mutex);
    auto job = Find(id);
    if (!job)
        return false;
    // A job loaded in an active state has no thread yet, which is how an interrupted run is
    // recognised. Suspended and finished jobs are left alone, and true means only that the job
    // exists.
    if (IsActive(job->state) && !job->thread.joinable())
        StartTransfer(job, lock);
    return true;
}

bool CDownloadEngine::AddFile(const std::string& id, const std::string& url, const fs::path& local)
{
    if (!IsHttpUrl(url) || !IsSafeTarget(local))
        return false;
    std::lock_guard lock(m_mutex);
    auto job = Find(id);
    // Once started, the list must stay fixed: Transfer walks it by index and writes its results
    // back to the same positions.
    if (!job || job->started || job->state != DownloadJobState::Suspended)
        return false;
    File f;
    f.url = url;
    f.local = local;
    job->files.push_back(std::move(f));
    if (!SaveJob(*job)) {
        // Takes the file out again so that memory and the stored record keep agreeing.
        job->files.pop_back();
        return false;
    }
    return true;
}

bool CDownloadEngine::SetNotify(const std::string& id, std::weak_ptr<IDownloadNotify> notify)
{
    DownloadJobState state;
    {
        std::lock_guard lock(m_mutex);
        auto job = Find(id);
        if (!job)
            return false;
        // Listener and state are handled under one lock, as they are where Transfer ends a job. So
        // either the transfer thread sees the new listener or this call sees the final state, and
        // the news is not lost between them. The callback then runs on the caller's thread with
        // the mutex free.
        job->notify = notify;
        state = job->state;
    }
    // A job that ended before anyone listened is reported now.
    if (auto n = notify.lock()) {
        if (state == DownloadJobState::Transferred)
            n->OnJobTransferred(id);
        else if (state == DownloadJobState::Error)
            n->OnJobError(id);
    }
    return true;
}

bool CDownloadEngine::SetPriority(const std::string& id, int priority)
{
    std::lock_guard lock(m_mutex);
    auto job = Find(id);
    if (!job)
        return false;
    job->priority = priority;
    SaveJob(*job);
    return true;
}

bool CDownloadEngine::Resume(const std::string& id)
{
    std::unique_lock lock(m_mutex);
    auto job = Find(id);
    if (!job)
        return false;
    // Error and Transferred jobs cannot be resumed. An active job with a thread is already running
    // and simply counts as success.
    if (job->state != DownloadJobState::Suspended && !IsActive(job->state))
        return false;
    if (job->thread.joinable() && IsActive(job->state))
        return true;
    return StartTransfer(job, lock);
}

bool CDownloadEngine::Suspend(const std::string& id)
{
    std::unique_lock lock(m_mutex);
    auto job = Find(id);
    if (!job || !(IsActive(job->state) || job->state == DownloadJobState::Suspended))
        return false;
    // The state is set only after the thread has been joined, since a transfer still winding down
    // may write Transferring or TransientError.
    StopTransfer(job, lock);
    job->state = DownloadJobState::Suspended;
    SaveJob(*job);
    return true;
}

bool CDownloadEngine::Cancel(const std::string& id)
{
    std::unique_lock lock(m_mutex);
    auto job = Find(id);
    if (!job)
        return false;
    // Joining first matters: a thread still running could write a part file again after
    // RemoveParts.
    StopTransfer(job, lock);
    job->state = DownloadJobState::Cancelled;
    RemoveParts(*job);
    DeleteJobRecord(id);
    m_jobs.erase(id);
    return true;
}

bool CDownloadEngine::Complete(const std::string& id)
{
    std::unique_lock lock(m_mutex);
    auto job = Find(id);
    if (!job || job->state != DownloadJobState::Transferred)
        return false;
    // The thread may still be inside OnJobTransferred although the state is already final; this
    // waits for it to end.
    StopTransfer(job, lock);
    bool ok = true;
    for (const File& f : job->files) {
        std::error_code ec;
        fs::rename(PartFilePath(f.local, job->id), f.local, ec);
        if (ec)
            ok = false;
    }
    job->state = DownloadJobState::Acknowledged;
    // Parts that were renamed no longer exist under their old names, so this clears only those
    // whose rename failed.
    RemoveParts(*job);
    DeleteJobRecord(id);
    m_jobs.erase(id);
    return ok;
}

bool CDownloadEngine::GetInfo(const std::string& id, DownloadJobInfo& info) const
{
    std::lock_guard lock(m_mutex);
    auto job = Find(id);
    if (!job)
        return false;
    info = DownloadJobInfo();
    info.id = job->id;
    info.displayName = job->name;
    info.state = job->state;
    info.priority = job->priority;
    info.created = job->created;
    info.error = job->error;
    bool totalKnown = true;
    int64_t total = 0;
    for (const File& f : job->files) {
        info.localNames.push_back(f.local.string());
        std::error_code ec;
        // A finished file counts with its recorded size, another with what its part file holds; a
        // missing part sets ec and adds nothing. With one finished file of 1000 bytes and 500 of
        // 4000 in a second, bytesDone is 1500 and bytesTotal 5000. If the second size were
        // unknown, bytesTotal would be -1.
        const auto size = f.done ? static_cast<uintmax_t>(f.total < 0 ? 0 : f.total)
                                 : fs::file_size(PartFilePath(f.local, job->id), ec);
        if (!ec)
            info.bytesDone += size;
        if (f.total < 0)
            totalKnown = false;
        else
            total += f.total;
    }
    info.bytesTotal = totalKnown ? total : -1;
    return true;
}

std::vector<DownloadJobInfo> CDownloadEngine::EnumJobs() const
{
    // GetInfo takes m_mutex itself and the mutex is not recursive, so the ids are copied first. A
    // job removed in between is skipped.
    std::vector<std::string> ids;
    {
        std::lock_guard lock(m_mutex);
        for (const auto& [id, job] : m_jobs)
            ids.push_back(id);
    }
    std::vector<DownloadJobInfo> out;
    for (const auto& id : ids) {
        DownloadJobInfo info;
        if (GetInfo(id, info))
            out.push_back(std::move(info));
    }
    // Jobs created in the same second keep the id order of the map.
    std::stable_sort(out.begin(), out.end(),
                     [](const DownloadJobInfo& a, const DownloadJobInfo& b) { return a.created < b.created; });
    return out;
}

bool CDownloadEngine::StartTransfer(const std::shared_ptr<Job>& job, std::unique_lock<std::mutex>& lock)
{
    // Also joins a thread that has already finished: assigning to a std::thread that is still
    // joinable would terminate the program.
    StopTransfer(job, lock);
    job->state = DownloadJobState::Queued;
    job->started = true;
    job->error.clear();
    SaveJob(*job);
    // Each run gets its own flag, so starting again never clears the stop request of an earlier
    // run.
    auto stop = std::make_shared<std::atomic<bool>>(false);
    job->stop = stop;
    try {
        job->thread = std::thread(&CDownloadEngine::Transfer, this, job, stop);
    } catch (const std::system_error&) {
        // No thread exists now, but the state still counts as active, so a later Attach or Resume
        // tries again.
        job->state = DownloadJobState::TransientError;
        return false;
    }
    return true;
}

void CDownloadEngine::StopTransfer(const std::shared_ptr<Job>& job, std::unique_lock<std::mutex>& lock)
{
    // Set while the caller holds m_mutex, so WaitRetry cannot miss it between testing the flag and
    // going to sleep.
    if (job->stop)
        job->stop->store(true);
    m_wakeRetry.notify_all();
    if (!job->thread.joinable())
        return;
    // Moved out of the job before unlocking, so that another caller finds nothing to join and the
    // thread is not joined twice.
    std::thread t = std::move(job->thread);
    if (t.get_id() == std::this_thread::get_id()) {
        t.detach();   // never happens: the transfer thread never stops itself
        return;
    }
    // Transfer needs m_mutex to finish, so joining with it held would deadlock. Callers must
    // expect other jobs, and the map, to have changed when this returns.
    lock.unlock();
    t.join();
    lock.lock();
}

bool CDownloadEngine::WaitRetry(const std::atomic<bool>& stop)
{
    std::unique_lock lock(m_mutex);
    // True when the delay has passed, false when the run is to stop. All jobs share the condition
    // variable; a wake meant for another job finds this flag unset and the wait goes on.
    return !m_wakeRetry.wait_for(lock, m_retryDelay, [&] { return stop.load(); });
}

void CDownloadEngine::Transfer(std::shared_ptr<Job> job, std::shared_ptr<std::atomic<bool>> stop)
{
    CHttpClient http;
    int attemptsWithoutProgress;
    {
        std::lock_guard lock(m_mutex);
        http.SetUserAgent(m_agent);
        if (!m_caFile.empty())
            http.SetCaFile(m_caFile);
        attemptsWithoutProgress = m_attemptsWithoutProgress;
    }
    // The client gets a bare pointer; the shared pointer parameter keeps the flag alive for the
    // whole run.
    http.SetCancelFlag(stop.get());
    http.SetConnectTimeoutMs(30000);
    // A transfer that stalls this long counts as a broken one and is retried.
    http.SetLowSpeedLimit(1, 60);

    auto fail = [&](std::string error) {
        std::weak_ptr<IDownloadNotify> notify;
        {
            std::lock_guard lock(m_mutex);
            // Tested under the same lock that StopTransfer's callers hold when setting it: after a
            // stop request, the final state belongs to whoever asked for the stop.
            if (stop->load())
                return;
            job->state = DownloadJobState::Error;
            job->error = std::move(error);
            SaveJob(*job);
            notify = job->notify;
        }
        if (auto n = notify.lock())
            n->OnJobError(job->id);
    };

    // Works on a copy of each file and writes it back under the lock, so no network or disk
    // transfer happens with the mutex held. A job without files leaves the loop at once and
    // becomes Transferred.
    for (size_t index = 0;; ++index) {
        File file;
        {
            std::lock_guard lock(m_mutex);
            if (stop->load())
                return;
            if (index >= job->files.size())
                break;
            file = job->files[index];
            job->state = DownloadJobState::Connecting;
        }
        if (file.done)
            continue;
        const fs::path part = PartFilePath(file.local, job->id);
        int fruitless = 0;
        for (;;) {
            std::error_code ec;
            uint64_t have = fs::exists(part, ec) ? fs::file_size(part, ec) : 0;
            if (ec)
                have = 0;
            // Covers a part that was fully fetched before the file could be marked done: with a
            // total of 5000 and a part of 5000 bytes, no request is sent. An empty part always
            // needs a request.
            bool complete = file.total >= 0 && have == static_cast<uint64_t>(file.total) && have > 0;
            HttpResult r;
            HttpFileAnswer answer;
            if (!complete) {
                HttpFileRequest request;
                // Only a strong ETag can vouch for a byte range, so one starting with "W/" is
                // passed over in favour of the modification date.
                request.resumeFrom = have;
                // Without a validator a changed file cannot be told apart: start over.
                request.ifRange = !file.etag.empty() && file.etag.rfind("W/", 0) != 0 ? file.etag
                                                                                       : file.lastModified;
                if (request.ifRange.empty())
                    request.resumeFrom = 0;
                request.sync = true;
                {
                    std::lock_guard lock(m_mutex);
                    job->state = DownloadJobState::Transferring;
                }
                r = http.GetToFile(file.url, part, request, answer);
                if (stop->load())
                    return;
                if (r.Completed() && (r.status == 200 || r.status == 206) && file.total >= 0 &&
                    answer.totalSize >= 0 && answer.totalSize != file.total && r.status == 206) {
                    r.stage = HttpStage::Protocol;   // the file changed size under a matching validator
                    r.error = "the file's length changed";
                }
                // Size and validators are taken even when the body broke off, because the next
                // attempt needs them to continue. If the server names no size, a finished download
                // uses its file size, while a broken one keeps the earlier value.
                if (answer.status == 200 || answer.status == 206) {
                    file.total = answer.totalSize >= 0 ? answer.totalSize
                                                       : (r.Completed() ? static_cast<int64_t>(answer.fileSize)
                                                                        : file.total);
                    file.etag = answer.etag;
                    file.lastModified = answer.lastModified;
                }
                complete = r.Completed() && (r.status == 200 || r.status == 206);
                if (!complete && r.Completed() && r.status == 416) {
                    // The kept part cannot be continued: drop it and start over.
                    fs::remove(part, ec);
                    file.etag.clear();
                    file.lastModified.clear();
                }
            }
            if (complete) {
                // Recorded before the next file begins, so a restart skips this one.
                file.done = true;
                std::lock_guard lock(m_mutex);
                job->files[index] = file;
                SaveJob(*job);
                break;
            }
            {
                std::lock_guard lock(m_mutex);
                // Saves the new validators and size after a failed attempt too, so that a later
                // run can also continue the part.
                job->files[index] = file;
                SaveJob(*job);
            }
            // A bad address or a failing local file would fail the same way again, so these end
            // the job without a retry.
            if (r.stage == HttpStage::Url || r.stage == HttpStage::File) {
                fail(r.error.empty() ? "cannot write the target" : r.error);
                return;
            }
            // Other 4xx answers, such as 404, are final. 408 and 429 may pass with time, and 416
            // has just had its part dropped; 5xx answers are retried as well.
            if (r.Completed() && r.status >= 400 && r.status < 500 && r.status != 408 && r.status != 416 &&
                r.status != 429) {
                fail("HTTP " + std::to_string(r.status));
                return;
            }
            const uint64_t now = fs::exists(part, ec) ? fs::file_size(part, ec) : 0;
            if (answer.fileSize > have || now > have)
                fruitless = 0;
            else
                ++fruitless;
            // The count is per file and restarts with any growth. With the default of 5, the fifth
            // attempt in a row without new bytes fails the job, after four waits of a minute each.
            if (fruitless >= attemptsWithoutProgress) {
                fail(r.error.empty() ? "HTTP " + std::to_string(r.status) : r.error);
                return;
            }
            {
                std::lock_guard lock(m_mutex);
                // Kept in memory only; the record already holds an active state, which is enough
                // for a restart.
                job->state = DownloadJobState::TransientError;
                job->error = r.error.empty() ? "HTTP " + std::to_string(r.status) : r.error;
            }
            if (!WaitRetry(*stop))
                return;
        }
    }

    std::weak_ptr<IDownloadNotify> notify;
    {
        std::lock_guard lock(m_mutex);
        if (stop->load())
            return;
        job->state = DownloadJobState::Transferred;
        job->error.clear();
        SaveJob(*job);
        notify = job->notify;
    }
    if (auto n = notify.lock())
        n->OnJobTransferred(job->id);
}

} // namespace fw
