/*
 * Passes a one-way stop request to registered callbacks and keeps one signal pointer per thread.
 * The flag and the hooks share a mutex, so a callback is run either by Request or at once by
 * Subscribe, not by both.
 */
#include "core/shared/stopsignal.h"

namespace fw {

namespace {
thread_local CStopSignal* t_stopSignal = nullptr;
} // namespace

void CStopSignal::Request()
{
    std::lock_guard lock(m_mutex);
    if (m_requested)
        return;
    m_requested = true;
    // Under the lock, so that a hook never runs after its Unsubscribe.
    for (auto& [token, fn] : m_hooks)
        fn();
    m_hooks.clear();
}

bool CStopSignal::IsRequested() const
{
    std::lock_guard lock(m_mutex);
    return m_requested;
}

int CStopSignal::Subscribe(std::function<void()> fn)
{
    std::unique_lock lock(m_mutex);
    if (m_requested) {
        // Unlocked first, so fn may call back into this object without deadlocking.
        lock.unlock();
        fn();
        return 0;
    }
    const int token = m_nextToken++;
    m_hooks.emplace(token, std::move(fn));
    return token;
}

void CStopSignal::Unsubscribe(int token)
{
    std::lock_guard lock(m_mutex);
    m_hooks.erase(token);
}

void SetThreadStopSignal(CStopSignal* signal)
{
    t_stopSignal = signal;
}

CStopSignal* GetThreadStopSignal()
{
    return t_stopSignal;
}

} // namespace fw
