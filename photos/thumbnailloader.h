#pragma once
// Reads the photo list's thumbnails on worker threads, so that a folder of
// camera photos never holds the window: requests are read in the order they
// came (an urgent one goes next), and the results wait until the list takes
// them. The owner is told, from a worker thread, when results start waiting.
//
// Every call but the destructor comes from the owner's thread and never
// waits for a worker: on a busy machine one that is descheduled while it
// holds the shared lock would hold the window with it. What the owner asks while a worker holds the lock is
// kept on the owner's side and handed over at its next call (HasUnsent says
// when some is left).

#include "core/picturebuffers.h"

#include <QImage>

#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <memory>
#include <semaphore>
#include <string>
#include <thread>
#include <unordered_set>
#include <vector>

namespace fw {

class CThumbnailLoader {
public:
    struct Result {
        uint64_t ticket = 0;
        QImage image;   // null when the file could not be read
    };

    // notify is called on a worker thread when a result is ready and the
    // owner was not told yet since it last called Rearm (or since the
    // start); threads 0 picks a number for the machine.
    explicit CThumbnailLoader(std::function<void()> notify, int threads = 0);
    ~CThumbnailLoader();
    CThumbnailLoader(const CThumbnailLoader&) = delete;
    CThumbnailLoader& operator=(const CThumbnailLoader&) = delete;

    // A ticket (never 0) naming the request's result.
    uint64_t Request(const std::string& path, int maxWidth, int maxHeight, bool urgent = false);
    // Many at once, in order, under one lock: a ticket for each path.
    std::vector<uint64_t> Request(const std::vector<std::string>& paths, int maxWidth, int maxHeight);
    // The request's result never comes (nor does a stale one wait).
    void Cancel(uint64_t ticket);
    void CancelAll();
    // Up to max results in the order they were read (none while a worker
    // holds the lock).
    std::vector<Result> Take(size_t max);
    // The owner takes no more results until told again: false then, true
    // (and nothing changes) when results are waiting or could not be looked
    // at (a worker held the lock): the owner comes back for them.
    bool Rearm();
    // Requests or cancels not handed to the workers yet: the owner calls
    // again (any call hands them over) a moment later.
    bool HasUnsent() const { return !m_unsent.empty(); }

private:
    struct Job {
        uint64_t ticket;
        std::string path;
        int maxWidth;
        int maxHeight;
    };
    // What the owner asked, in order, until the workers' lock is free.
    struct Ask {
        enum Kind { Add, AddUrgent, Cancel, CancelAll } kind;
        Job job;
    };
    void Run();
    // Hands the unsent asks over when the lock is free at once; the lock
    // held on return when it was taken.
    std::unique_lock<std::mutex> TryHandOver();
    void Apply(Ask& ask);   // under the lock

    std::function<void()> m_notify;
    std::mutex m_mutex;
    // A token for each job added (and each reader at the end): the workers
    // wait on it. Not a condition variable: waking its waiters can hold
    // the waker until they have run.
    std::counting_semaphore<> m_work {0};
    std::deque<Job> m_jobs;
    std::unordered_set<uint64_t> m_reading;   // taken by a worker, not cancelled
    std::deque<Result> m_results;
    uint64_t m_next = 1;              // the owner's thread only
    std::vector<Ask> m_unsent;        // the owner's thread only
    bool m_told = false;
    bool m_stop = false;
    int m_busy = 0;   // workers reading now
    // While the workers have work, and a moment after, a photo's file bytes
    // go into a buffer an earlier photo left: the workers then neither map
    // nor fault in fresh memory per photo, which takes the process's
    // address-space lock that the window's thread needs for its own
    // allocations.
    std::unique_ptr<PictureBufferReuse> m_reuse;
    size_t m_keepBytes = 0;   // set before the workers start
    std::vector<std::thread> m_threads;
};

} // namespace fw
