#pragma once
// Fixed timer ids on a QObject: each id gets its own QBasicTimer, so the
// owner keeps the numbers of its design and asks which id a timer event is.

#include <QBasicTimer>

#include <map>
#include <memory>

class QObject;
class QTimerEvent;

namespace fw {

class CTimerIds {
public:
    explicit CTimerIds(QObject* owner) : m_owner(owner) {}
    CTimerIds(const CTimerIds&) = delete;
    CTimerIds& operator=(const CTimerIds&) = delete;

    // Starts (or restarts with the new period) the timer of this id.
    void SetTimer(int id, int periodMs);
    // Stops it; nothing when it is not running.
    void KillTimer(int id);
    void KillAll();
    bool IsActive(int id) const;
    // The id of the timer that fired, or -1 when the event is not one of ours.
    int IdOf(const QTimerEvent* event) const;

private:
    QObject* m_owner;
    std::map<int, std::unique_ptr<QBasicTimer>> m_timers;
};

} // namespace fw
