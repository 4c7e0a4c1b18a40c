#pragma once
// The product view's background thread: it finishes spread nodes whose
// photos are still being created, renders their thumbnails and hands both
// back to the view (0x4ED). The queue, the target, the paused flag, the
// folder, the size and the definitions are guarded by the view's lock; the
// lock is never held while finishing or rendering.

#include "catalogue/proddeftype.h"
#include "core/shared/xmlnode.h"
#include "delivery/engine/workerthread.h"

#include <QImage>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

class QObject;

namespace fw {

struct CThumbJob {
    const CXmlNode* node = nullptr;        // the list entry's node, by identity; not owned
    std::unique_ptr<CXmlNode> result;      // the finished node
    QImage bitmap;                         // null when rendering gave none
    int state = 0;                         // 0 queued, 1 in work, 2 finished
};

class CSpreadThumbWorker : public CWorkerThread {
public:
    enum { kQueued = 0, kInWork = 1, kFinished = 2 };
    static constexpr std::chrono::milliseconds kAnnounceEvery {100};

    // lock is the view's; the thread starts at once and sleeps until work.
    explicit CSpreadThumbWorker(std::mutex& lock);
    ~CSpreadThumbWorker() override;

    void SetDefinitions(const CProdDefType& type, const CProdDefPredefProd& predefProd);
    void SetProductFolder(const std::string& folder);
    void SetThumbnailSize(int width, int height);
    // Who receives 0x4ED (null: nobody). One message stands for every job
    // finished until TakeFinishedJob next finds none to hand out: the
    // receiver takes jobs until it does. While more jobs are queued, a
    // message goes at most once every kAnnounceEvery (the first at once);
    // when the queue runs dry or the thread waits, at once.
    void SetTargetWindow(QObject* target);

    // False when the node is queued already (or after Stop). Without wake a
    // paused worker keeps sleeping.
    bool AddJob(const CXmlNode* node, bool wake);
    bool RemoveJob(const CXmlNode* node);
    // The front job when it is finished; its results now belong to the caller.
    bool TakeFinishedJob(CThumbJob& out);
    int GetJobCount() const;
    int GetQueuedJobCount() const;

    void Pause();
    void Resume();
    bool IsPaused() const;

    // Target cleared, then the thread is asked to stop (it stops between
    // jobs, between the photos of a spread, or after the rendering under
    // way) and joined; the queue is emptied. Nothing is posted after Stop.
    bool Stop(std::chrono::milliseconds wait = std::chrono::milliseconds(15000)) override;

    // Jobs the thread has finished since it started (tests and the bench).
    int FinishedCount() const;
    bool StopRequested() const { return IsStopRequested(); }
    // Called on the thread, outside the lock: 1 once a job is taken, 2 once
    // it is rendered. Set before the first job (tests).
    void SetStepHook(std::function<void(int step)> hook) { m_stepHook = std::move(hook); }

protected:
    void Run() override;
    // The window waits for these spreads, and the copies are the product's:
    // on a busy machine a nicer thread only hands its share to other
    // programs, while the window's thread has cores of its own.
    int NicerSteps() const override { return 0; }

private:
    // Under the lock: the target is told of finished jobs it has yet to
    // hear of, now or, while more are queued, once the interval is up.
    void AnnounceFinished(bool now);

    std::mutex& m_lock;
    std::condition_variable m_work;
    std::deque<CThumbJob> m_jobs;
    CProdDefType m_type;
    CProdDefPredefProd m_predefProd;
    // The thread's own copies, read by its edit state and renderer.
    CProdDefType m_localType;
    CProdDefPredefProd m_localPredef;
    int m_definitionsVersion = 0;
    std::string m_folder;
    int m_width = 64;
    int m_height = 64;
    QObject* m_target = nullptr;
    bool m_workSet = true;     // the work event
    bool m_paused = false;
    bool m_stopping = false;
    bool m_posted = false;     // a message is on its way to the target
    bool m_unannounced = false;   // a job finished since the last message
    std::chrono::steady_clock::time_point m_lastAnnounce {};
    int m_finished = 0;
    std::function<void(int)> m_stepHook;
};

} // namespace fw
