#include "productviews/spreadthumbworker.h"

#include "platform/qt/postmessage.h"
#include "productviews/productviewmessages.h"
#include "spread/prodspreadstate.h"
#include "spread/prodspreadthumb.h"

#include <algorithm>

namespace fw {

CSpreadThumbWorker::CSpreadThumbWorker(std::mutex& lock) : m_lock(lock)
{
    Start();
}

CSpreadThumbWorker::~CSpreadThumbWorker()
{
    Stop();
}

void CSpreadThumbWorker::SetDefinitions(const CProdDefType& type, const CProdDefPredefProd& predefProd)
{
    std::lock_guard guard(m_lock);
    m_type = type;
    m_predefProd = predefProd;
    ++m_definitionsVersion;
}

void CSpreadThumbWorker::SetProductFolder(const std::string& folder)
{
    std::lock_guard guard(m_lock);
    m_folder = folder;
}

void CSpreadThumbWorker::SetThumbnailSize(int width, int height)
{
    std::lock_guard guard(m_lock);
    m_width = width;
    m_height = height;
}

void CSpreadThumbWorker::SetTargetWindow(QObject* target)
{
    std::lock_guard guard(m_lock);
    m_target = m_stopping ? nullptr : target;
    m_posted = false;
}

bool CSpreadThumbWorker::AddJob(const CXmlNode* node, bool wake)
{
    std::lock_guard guard(m_lock);
    if (m_stopping || !node)
        return false;
    for (const CThumbJob& job : m_jobs)
        if (job.node == node && job.state == kQueued)
            return false;
    CThumbJob job;
    job.node = node;
    m_jobs.push_back(std::move(job));
    if (wake) {
        m_paused = false;
        m_workSet = true;
        m_work.notify_all();
    }
    return true;
}

bool CSpreadThumbWorker::RemoveJob(const CXmlNode* node)
{
    std::lock_guard guard(m_lock);
    auto it = std::find_if(m_jobs.begin(), m_jobs.end(), [&](const CThumbJob& j) { return j.node == node; });
    if (it == m_jobs.end())
        return false;
    m_jobs.erase(it);
    return true;
}

bool CSpreadThumbWorker::TakeFinishedJob(CThumbJob& out)
{
    std::lock_guard guard(m_lock);
    if (m_jobs.empty() || m_jobs.front().state != kFinished) {
        // The receiver has taken what the last message stood for.
        m_posted = false;
        return false;
    }
    out = std::move(m_jobs.front());
    m_jobs.pop_front();
    return true;
}

int CSpreadThumbWorker::GetJobCount() const
{
    std::lock_guard guard(m_lock);
    return static_cast<int>(m_jobs.size());
}

int CSpreadThumbWorker::GetQueuedJobCount() const
{
    std::lock_guard guard(m_lock);
    return static_cast<int>(std::count_if(m_jobs.begin(), m_jobs.end(),
                                          [](const CThumbJob& j) { return j.state == kQueued; }));
}

void CSpreadThumbWorker::Pause()
{
    std::lock_guard guard(m_lock);
    if (!m_paused) {
        m_paused = true;
        m_workSet = false;
    }
}

void CSpreadThumbWorker::Resume()
{
    std::lock_guard guard(m_lock);
    if (m_paused) {
        m_paused = false;
        m_workSet = true;
        m_work.notify_all();
    }
}

bool CSpreadThumbWorker::IsPaused() const
{
    std::lock_guard guard(m_lock);
    return m_paused;
}

int CSpreadThumbWorker::FinishedCount() const
{
    std::lock_guard guard(m_lock);
    return m_finished;
}

bool CSpreadThumbWorker::Stop(std::chrono::milliseconds wait)
{
    {
        std::lock_guard guard(m_lock);
        m_target = nullptr;
        m_stopping = true;
        m_work.notify_all();
    }
    // The thread works on its own copies; it is always joined, so nothing it
    // touches is freed under it. A long rendering only delays the stop.
    bool ended = CWorkerThread::Stop(wait);
    while (!ended)
        ended = CWorkerThread::Stop(std::chrono::milliseconds(1000));
    std::lock_guard guard(m_lock);
    m_jobs.clear();
    return true;
}

void CSpreadThumbWorker::AnnounceFinished(bool now)
{
    if (!m_unannounced || !m_target)
        return;
    // One wake-up of the window for the jobs it has yet to take. Each one
    // can take this thread's core from it on a busy machine, so a burst of
    // jobs wakes it a few times, not once a job.
    const auto at = std::chrono::steady_clock::now();
    if (!m_posted && !now && at - m_lastAnnounce < kAnnounceEvery)
        return;
    if (!m_posted) {
        m_posted = PostWindowMessage(m_target, viewmsg::kThumbnailReady);
        m_lastAnnounce = at;
    }
    m_unannounced = false;
}

void CSpreadThumbWorker::Run()
{
    CProdSpreadState state;
    state.SetLock(&m_lock);
    // Each spread's thumbnail is drawn right after its photos are copied,
    // from the bytes just written.
    state.KeepFreshCopies(true);
    CProdSpreadThumb renderer;
    renderer.m_lowResolution = 1;
    renderer.m_highQuality = 0;
    renderer.m_quickBackgrounds = 1;
    int rendererVersion = -1;
    // Taken under the lock when they change; made once, not each job.
    CProdDefType type;
    CProdDefPredefProd predefProd;

    for (;;) {
        const CXmlNode* kept = nullptr;
        std::unique_ptr<CXmlNode> copy;
        std::string folder;
        int maxWidth = 0, maxHeight = 0;
        bool newDefinitions = false;
        {
            std::unique_lock guard(m_lock);
            // Nothing finished is held back while the thread sleeps.
            if (!m_stopping && !m_workSet)
                AnnounceFinished(true);
            m_work.wait(guard, [this] { return m_stopping || m_workSet; });
            if (m_stopping)
                break;
            auto it = std::find_if(m_jobs.begin(), m_jobs.end(), [](const CThumbJob& j) { return j.state == kQueued; });
            if (it == m_jobs.end()) {
                if (!m_paused) {
                    m_paused = true;
                    m_workSet = false;
                }
                AnnounceFinished(true);
                continue;
            }
            it->state = kInWork;
            kept = it->node;
            copy = kept->Clone();
            // Settings as they are now, taken with the job.
            if (rendererVersion != m_definitionsVersion) {
                type = m_type;
                predefProd = m_predefProd;
                rendererVersion = m_definitionsVersion;
                newDefinitions = true;
            }
            folder = m_folder;
            maxWidth = m_width;
            maxHeight = m_height;
        }
        if (m_stepHook)
            m_stepHook(1);
        if (newDefinitions) {
            // Each copy of a product type is large: the one taken under
            // the lock becomes the renderer's, and the state's is made once.
            m_localType = type;
            m_localPredef = predefProd;
            type.m_render.SetValue(1);
            renderer.SetProductType(std::move(type));
        }

        state.LoadFromXml(&m_localType, &m_localPredef, copy.get());
        state.FinishCreatingPhotos(folder, [this] { return IsStopRequested(); });
        // Stopped between photos: the copy is half finished and is dropped;
        // the kept node still marks the rest "creating" for the next run.
        const bool partial = state.HasCreatingPhotos() != 0 && IsStopRequested();
        const int spreadWidth = state.GetSpreadWidth();
        const int spreadHeight = state.GetSpreadHeight();
        const int pages = std::max(1, state.GetPageCount());
        state.Clear();

        QImage bitmap;
        if (!IsStopRequested() && spreadWidth > 0 && spreadHeight > 0 && maxWidth > 0 && maxHeight > 0) {
            int w = spreadWidth, h = spreadHeight;
            if (w > maxWidth || h > maxHeight) {
                const double scale = std::min(double(maxWidth) / w, double(maxHeight) / h);
                w = std::max(1, int(w * scale));
                h = std::max(1, int(h * scale));
            }
            renderer.PrepareBitmap(w, h);
            renderer.SetFreshCopies(state.TakeFreshCopies());
            renderer.RenderSpread(folder, copy.get(), 0);
            renderer.SetFreshCopies({});
            bitmap = renderer.DetachBitmap(pages);
        }
        if (m_stepHook)
            m_stepHook(2);

        if (partial)
            break;

        {
            std::lock_guard guard(m_lock);
            auto it = std::find_if(m_jobs.begin(), m_jobs.end(),
                                   [&](const CThumbJob& j) { return j.node == kept && j.state == kInWork; });
            if (it != m_jobs.end()) {
                it->result = std::move(copy);
                it->bitmap = std::move(bitmap);
                it->state = kFinished;
                ++m_finished;
                m_unannounced = true;
                const bool more = std::any_of(m_jobs.begin(), m_jobs.end(),
                                              [](const CThumbJob& j) { return j.state == kQueued; });
                AnnounceFinished(!more || m_paused);
            }
            if (m_stopping)
                break;
        }
    }
}

} // namespace fw
