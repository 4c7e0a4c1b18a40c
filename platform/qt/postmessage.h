#pragma once
// Private window messages as Qt events. A message keeps its number and its
// two parameters; the receiver handles CMessageEvent in its event() override
// (or an event filter) and may leave a result for a sender.

#include <QEvent>
#include <QPointer>

#include <cstdint>

class QObject;

namespace fw {

using MsgWParam = uintptr_t;
using MsgLParam = intptr_t;

class CMessageEvent : public QEvent {
public:
    CMessageEvent(uint32_t message, MsgWParam wParam, MsgLParam lParam);

    // The one event type of all private messages.
    static QEvent::Type EventType();

    uint32_t Message() const { return m_message; }
    MsgWParam WParam() const { return m_wParam; }
    MsgLParam LParam() const { return m_lParam; }

    // What a handler answers to SendWindowMessage.
    void SetResult(intptr_t result) { m_result = result; setAccepted(true); }
    intptr_t Result() const { return m_result; }

private:
    uint32_t m_message;
    MsgWParam m_wParam;
    MsgLParam m_lParam;
    intptr_t m_result = 0;
};

// The message event in e, or null when e is something else.
CMessageEvent* AsMessageEvent(QEvent* e);

// Queues the message for target's thread; safe from any thread. False when
// there is no target.
bool PostWindowMessage(QObject* target, uint32_t message, MsgWParam wParam = 0, MsgLParam lParam = 0);

// Delivers the message at once (caller's thread must be target's) and
// returns the handler's result; 0 when nobody handled it.
intptr_t SendWindowMessage(QObject* target, uint32_t message, MsgWParam wParam = 0, MsgLParam lParam = 0);

} // namespace fw
