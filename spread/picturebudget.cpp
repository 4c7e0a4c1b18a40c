/*
 * Blocks renderer threads until a picture's bytes fit the shared limit. Held bytes and turns
 * change here under one mutex, and each change wakes all waiters, since they wait for different
 * turns.
 */
#include "spread/picturebudget.h"

#include <algorithm>

namespace fw {

void CPictureBudget::Take(size_t bytes, std::atomic<size_t>& turn, size_t index)
{
    {
        std::unique_lock<std::mutex> lock(m_lock);
        m_changed.wait(lock, [&] {
            // With a limit of 100 and 60 held, 50 more must wait; once nothing is held, even 500
            // goes ahead.
            return turn.load() == index && (m_held == 0 || m_held + bytes <= m_limit);
        });
        m_held += bytes;
        turn.store(index + 1);
    }
    m_changed.notify_all();
}

void CPictureBudget::Pass(std::atomic<size_t>& turn, size_t index)
{
    {
        std::unique_lock<std::mutex> lock(m_lock);
        m_changed.wait(lock, [&] { return turn.load() >= index; });
        turn.store(std::max(turn.load(), index + 1));
    }
    m_changed.notify_all();
}

void CPictureBudget::Give(size_t bytes)
{
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_held -= std::min(bytes, m_held);
    }
    m_changed.notify_all();
}

size_t CPictureBudget::Held() const
{
    std::lock_guard<std::mutex> lock(m_lock);
    return m_held;
}

} // namespace fw
