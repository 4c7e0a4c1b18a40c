/*
 * Executes Run() on a thread of its own and lets other threads wake or stop it. Start launches
 * ThreadProc, and WaitForWork sleeps until Wake or a stop has set its flag under m_mutex. A stop
 * is also raised through m_stopSignal, which ThreadProc installs for its thread while Run is
 * active.
 */
#include "delivery/engine/workerthread.h"

#include "platform/threadpriority.h"

#include <system_error>

namespace fw {

CWorkerThread::CWorkerThread(std::mutex* lock) : m_lock(lock) {}

CWorkerThread::~CWorkerThread()
{
    m_stopSignal.Request();
    {
        std::lock_guard lock(m_mutex);
        m_stop = true;
    }
    m_signal.notify_all();
    // Never leave a thread running over a freed object: wait as long as it takes.
    if (m_thread.joinable())
        m_thread.join();
}

bool CWorkerThread::Start()
{
    std::lock_guard lock(m_mutex);
    if (m_started || m_stop)
        return false;
    try {
        // Set before the thread exists; ThreadProc clears it under the same mutex, so even a very
        // short run cannot have its end overwritten.
        m_running = true;
        m_thread = std::thread(&CWorkerThread::ThreadProc, this);
    } catch (const std::system_error&) {
        m_running = false;
        return false;
    }
    m_started = true;
    return true;
}

void CWorkerThread::ThreadProc()
{
    // Below normal by default: a few steps nicer than the user-interface thread.
    if (const int steps = NicerSteps(); steps > 0)
        LowerCurrentThreadPriority(steps);
    SetThreadStopSignal(&m_stopSignal);
    Run();
    SetThreadStopSignal(nullptr);
    {
        std::lock_guard lock(m_mutex);
        m_running = false;
    }
    m_ended.notify_all();
}

void CWorkerThread::Wake()
{
    // The owner's lock is taken before m_mutex, so a thread already holding it must not call Wake.
    std::unique_lock<std::mutex> owner;
    if (m_lock)
        owner = std::unique_lock<std::mutex>(*m_lock);
    {
        std::lock_guard lock(m_mutex);
        if (!m_mayWake)
            return;
        m_mayWake = false;
        m_wake = true;
    }
    m_signal.notify_all();
}

bool CWorkerThread::Stop(std::chrono::milliseconds wait)
{
    m_stopSignal.Request();
    std::unique_lock lock(m_mutex);
    m_stop = true;
    m_signal.notify_all();
    if (!m_thread.joinable())
        return true;
    // On a timeout the thread stays joinable, so Stop can be called again or the destructor waits
    // for it.
    if (!m_ended.wait_for(lock, wait, [this] { return !m_running; }))
        return false;
    lock.unlock();
    m_thread.join();
    return true;
}

bool CWorkerThread::IsRunning() const
{
    std::lock_guard lock(m_mutex);
    return m_running;
}

int CWorkerThread::WaitForWork()
{
    std::unique_lock lock(m_mutex);
    m_signal.wait(lock, [this] { return m_stop || m_wake; });
    // A stop takes precedence when both flags are set.
    return m_stop ? kWaitStop : kWaitWake;
}

int CWorkerThread::WaitForWork(std::chrono::milliseconds timeout)
{
    std::unique_lock lock(m_mutex);
    if (!m_signal.wait_for(lock, timeout, [this] { return m_stop || m_wake; }))
        return kWaitTimeout;
    return m_stop ? kWaitStop : kWaitWake;
}

bool CWorkerThread::IsStopRequested() const
{
    std::lock_guard lock(m_mutex);
    return m_stop;
}

} // namespace fw
