#include "platform/qt/postmessage.h"

#include <QCoreApplication>
#include <QObject>

namespace fw {

QEvent::Type CMessageEvent::EventType()
{
    static const QEvent::Type type = static_cast<QEvent::Type>(QEvent::registerEventType());
    return type;
}

CMessageEvent::CMessageEvent(uint32_t message, MsgWParam wParam, MsgLParam lParam)
    : QEvent(EventType()), m_message(message), m_wParam(wParam), m_lParam(lParam)
{
    setAccepted(false);
}

CMessageEvent* AsMessageEvent(QEvent* e)
{
    return e && e->type() == CMessageEvent::EventType() ? static_cast<CMessageEvent*>(e) : nullptr;
}

bool PostWindowMessage(QObject* target, uint32_t message, MsgWParam wParam, MsgLParam lParam)
{
    if (!target)
        return false;
    QCoreApplication::postEvent(target, new CMessageEvent(message, wParam, lParam));
    return true;
}

intptr_t SendWindowMessage(QObject* target, uint32_t message, MsgWParam wParam, MsgLParam lParam)
{
    if (!target)
        return 0;
    CMessageEvent e(message, wParam, lParam);
    QCoreApplication::sendEvent(target, &e);
    return e.Result();
}

} // namespace fw
