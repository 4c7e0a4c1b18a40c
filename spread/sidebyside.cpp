#include "spread/sidebyside.h"

#include <QCoreApplication>
#include <QThread>
#include <QThreadPool>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

namespace fw {

namespace {

// Never destroyed: an exit while a burst runs must not wait for it.
// Its threads never end either: a thread that ends after the exit has
// torn down the toolkit's statics can no longer free its font cache
// (texts are laid out here), and ending threads costs the render time.
QThreadPool* NewPool()
{
    auto* created = new QThreadPool;
    created->setMaxThreadCount(static_cast<int>(SideBySideThreads()));
    created->setExpiryTimeout(-1);
    return created;
}

QThreadPool& Pool()
{
    static QThreadPool* pool = NewPool();
    return *pool;
}

bool OnWindowThread()
{
    const QCoreApplication* app = QCoreApplication::instance();
    return app && QThread::currentThread() == app->thread();
}

// A thread inherits its nice value from the thread that starts it, and the
// pool starts its threads as work comes: only the window's thread gives it any.
QThreadPool& WindowPool()
{
    static QThreadPool* pool = NewPool();
    return *pool;
}

struct Burst {
    const std::function<void(size_t)>* task = nullptr;
    size_t count = 0;
    std::atomic<size_t> next {0};
    std::mutex lock;
    std::condition_variable allRan;
    size_t ran = 0;
};

} // namespace

unsigned SideBySideThreads()
{
    static const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    return cores;
}

namespace {

void RunOn(QThreadPool& pool, size_t count, unsigned threads, const std::function<void(size_t)>& task)
{
    const size_t helpers = std::min<size_t>(count, std::max(1u, threads)) - (count > 0 ? 1 : 0);
    if (helpers == 0) {
        for (size_t i = 0; i < count; ++i)
            task(i);
        return;
    }
    // A pool thread that starts after the caller returned finds nothing left
    // to take and never touches the task.
    auto burst = std::make_shared<Burst>();
    burst->task = &task;
    burst->count = count;
    const auto work = [burst] {
        size_t ran = 0;
        for (size_t i; (i = burst->next.fetch_add(1)) < burst->count; ++ran)
            (*burst->task)(i);
        if (ran == 0)
            return;
        const std::lock_guard<std::mutex> hold(burst->lock);
        burst->ran += ran;
        if (burst->ran == burst->count)
            burst->allRan.notify_all();
    };
    for (size_t h = 0; h < helpers; ++h)
        pool.start(work);
    work();
    std::unique_lock<std::mutex> hold(burst->lock);
    burst->allRan.wait(hold, [&] { return burst->ran == burst->count; });
}

} // namespace

void RunSideBySide(size_t count, unsigned threads, const std::function<void(size_t)>& task)
{
    RunOn(Pool(), count, threads, task);
}

bool StartWindowPictureWork(std::function<void()> task)
{
    if (!OnWindowThread())
        return false;
    WindowPool().start(std::move(task));
    return true;
}

void RunWindowPicturesSideBySide(size_t count, unsigned threads, const std::function<void(size_t)>& task)
{
    RunOn(OnWindowThread() ? WindowPool() : Pool(), count, threads, task);
}

} // namespace fw
