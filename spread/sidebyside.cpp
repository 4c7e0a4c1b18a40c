#include "spread/sidebyside.h"

#include <QThreadPool>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

namespace fw {

namespace {

QThreadPool& Pool()
{
    // Never destroyed: an exit while a burst runs must not wait for it.
    // Its threads never end either: a thread that ends after the exit has
    // torn down the toolkit's statics can no longer free its font cache
    // (texts are laid out here), and ending threads costs the render time.
    static QThreadPool* pool = [] {
        auto* created = new QThreadPool;
        created->setMaxThreadCount(static_cast<int>(SideBySideThreads()));
        created->setExpiryTimeout(-1);
        return created;
    }();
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

void RunSideBySide(size_t count, unsigned threads, const std::function<void(size_t)>& task)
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
        Pool().start(work);
    work();
    std::unique_lock<std::mutex> hold(burst->lock);
    burst->allRan.wait(hold, [&] { return burst->ran == burst->count; });
}

} // namespace fw
