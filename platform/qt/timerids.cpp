#include "platform/qt/timerids.h"

#include <QObject>
#include <QTimerEvent>

namespace fw {

void CTimerIds::SetTimer(int id, int periodMs)
{
    auto& timer = m_timers[id];
    if (!timer)
        timer = std::make_unique<QBasicTimer>();
    timer->start(periodMs, m_owner);
}

void CTimerIds::KillTimer(int id)
{
    auto it = m_timers.find(id);
    if (it != m_timers.end())
        it->second->stop();
}

void CTimerIds::KillAll()
{
    for (auto& [id, timer] : m_timers)
        timer->stop();
}

bool CTimerIds::IsActive(int id) const
{
    auto it = m_timers.find(id);
    return it != m_timers.end() && it->second->isActive();
}

int CTimerIds::IdOf(const QTimerEvent* event) const
{
    if (!event)
        return -1;
    for (const auto& [id, timer] : m_timers)
        if (timer->isActive() && timer->timerId() == event->timerId())
            return id;
    return -1;
}

} // namespace fw
