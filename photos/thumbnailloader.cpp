#include "photos/thumbnailloader.h"

#include "controls/thumbnailitem.h"
#include "core/allocatortuning.h"
#include "platform/threadpriority.h"

#include <algorithm>
#include <chrono>

namespace fw {

namespace {

// The room kept for each worker's photo file while they read (a camera's
// file is 5 to 20 MB).
constexpr size_t kKeptBytesPerWorker = size_t {24} << 20;

// How long the readers keep those buffers with nothing to read: the list
// hands its requests over a few at a time, and a pause between two hand-overs
// must not cost a fresh mapping for every reader at the next.
constexpr auto kKeepWhileIdle = std::chrono::seconds(2);

} // namespace

CThumbnailLoader::CThumbnailLoader(std::function<void()> notify, int threads) : m_notify(std::move(notify))
{
    // The heaps must grow with room to spare and keep what is freed wherever
    // the list runs, not only in the program: a heap growing or shrinking
    // under a reader takes the address-space lock the window's thread needs.
    TuneAllocator();
    // A reader on every core: they run below the window's thread, which
    // still gets a core at once when it has something to do.
    if (threads <= 0)
        threads = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
    m_keepBytes = kKeptBytesPerWorker * static_cast<size_t>(threads);
    for (int i = 0; i < threads; ++i)
        m_threads.emplace_back([this] { Run(); });
}

CThumbnailLoader::~CThumbnailLoader()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_stop = true;
        m_jobs.clear();
    }
    m_work.release(static_cast<std::ptrdiff_t>(m_threads.size()));
    for (std::thread& t : m_threads)
        t.join();
}

uint64_t CThumbnailLoader::Request(const std::string& path, int maxWidth, int maxHeight, bool urgent)
{
    const uint64_t ticket = m_next++;
    m_unsent.push_back(Ask {urgent ? Ask::AddUrgent : Ask::Add, Job {ticket, path, maxWidth, maxHeight}});
    TryHandOver();
    return ticket;
}

std::vector<uint64_t> CThumbnailLoader::Request(const std::vector<std::string>& paths, int maxWidth, int maxHeight)
{
    std::vector<uint64_t> tickets;
    tickets.reserve(paths.size());
    m_unsent.reserve(m_unsent.size() + paths.size());
    for (const std::string& path : paths) {
        tickets.push_back(m_next);
        m_unsent.push_back(Ask {Ask::Add, Job {m_next++, path, maxWidth, maxHeight}});
    }
    TryHandOver();
    return tickets;
}

void CThumbnailLoader::Cancel(uint64_t ticket)
{
    m_unsent.push_back(Ask {Ask::Cancel, Job {ticket, std::string(), 0, 0}});
    TryHandOver();
}

void CThumbnailLoader::CancelAll()
{
    // Nothing asked before it needs to reach the workers.
    m_unsent.clear();
    m_unsent.push_back(Ask {Ask::CancelAll, Job {0, std::string(), 0, 0}});
    TryHandOver();
}

std::unique_lock<std::mutex> CThumbnailLoader::TryHandOver()
{
    std::unique_lock<std::mutex> lock(m_mutex, std::try_to_lock);
    if (!lock.owns_lock() || m_unsent.empty())
        return lock;
    std::ptrdiff_t added = 0;
    for (Ask& ask : m_unsent) {
        added += ask.kind == Ask::Add || ask.kind == Ask::AddUrgent;
        Apply(ask);
    }
    m_unsent.clear();
    if (added > 0)
        m_work.release(added);
    return lock;
}

void CThumbnailLoader::Apply(Ask& ask)
{
    switch (ask.kind) {
    case Ask::Add: m_jobs.push_back(std::move(ask.job)); return;
    case Ask::AddUrgent: m_jobs.push_front(std::move(ask.job)); return;
    case Ask::CancelAll:
        m_jobs.clear();
        m_reading.clear();
        m_results.clear();
        m_told = false;
        return;
    case Ask::Cancel: break;
    }
    const uint64_t ticket = ask.job.ticket;
    if (m_reading.erase(ticket))
        return;
    const auto job = std::find_if(m_jobs.begin(), m_jobs.end(), [&](const Job& j) { return j.ticket == ticket; });
    if (job != m_jobs.end()) {
        m_jobs.erase(job);
        return;
    }
    const auto result =
        std::find_if(m_results.begin(), m_results.end(), [&](const Result& r) { return r.ticket == ticket; });
    if (result != m_results.end())
        m_results.erase(result);
}

bool CThumbnailLoader::Rearm()
{
    const std::unique_lock<std::mutex> lock = TryHandOver();
    if (!lock.owns_lock() || !m_results.empty())
        return true;
    m_told = false;
    return false;
}

std::vector<CThumbnailLoader::Result> CThumbnailLoader::Take(size_t max)
{
    const std::unique_lock<std::mutex> lock = TryHandOver();
    std::vector<Result> taken;
    if (!lock.owns_lock())
        return taken;
    while (!m_results.empty() && taken.size() < max) {
        taken.push_back(std::move(m_results.front()));
        m_results.pop_front();
    }
    return taken;
}

void CThumbnailLoader::Run()
{
    // At the program's own priority, not below it: on a machine busy with
    // other users' work, readers a few steps lower got a tenth of a core
    // each and the thumbnails in view took many seconds to come. The
    // window's thread still runs first when it wakes, as it sleeps far more
    // than the readers do, and a reader waiting for a core no longer holds
    // what it has locked (the allocator's, the toolkit's) for long.
    // As batch threads they keep that share but no longer take the core
    // from the window's thread when they wake: beside a busy machine's
    // work, a window step of 1.5 ms every 16 ms next to eight readers was
    // done within 6 ms of its wake 95 times in 100, rather than 9.5 ms.
    MarkCurrentThreadBatch();
    for (;;) {
        if (!m_work.try_acquire_for(kKeepWhileIdle)) {
            // Idle a while: the kept buffers go, freed outside the lock.
            std::unique_lock<std::mutex> lock(m_mutex);
            if (m_busy == 0 && m_jobs.empty() && m_reuse) {
                std::unique_ptr<PictureBufferReuse> idle = std::move(m_reuse);
                lock.unlock();
                idle.reset();
            }
            continue;
        }
        std::unique_lock<std::mutex> lock(m_mutex);
        if (m_stop)
            return;
        // A token outlives a job cancelled before it was taken.
        if (m_jobs.empty())
            continue;
        const Job job = std::move(m_jobs.front());
        m_jobs.pop_front();
        m_reading.insert(job.ticket);
        ++m_busy;
        if (!m_reuse)
            m_reuse = std::make_unique<PictureBufferReuse>(m_keepBytes);
        lock.unlock();
        QImage image = CThumbnailItem::ReadThumbnail(job.path, job.maxWidth, job.maxHeight);
        lock.lock();
        --m_busy;
        if (!m_reading.erase(job.ticket))
            continue;   // cancelled while it was read
        m_results.push_back(Result {job.ticket, std::move(image)});
        if (!m_told && m_notify) {
            m_told = true;
            // Not under the lock: posting to the window takes a while.
            lock.unlock();
            m_notify();
        }
    }
}

} // namespace fw
