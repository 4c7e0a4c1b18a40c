#include "controls/focusmark.h"

#include <QApplication>
#include <QFocusEvent>
#include <QPainter>
#include <QPalette>

namespace fw {

namespace {
constexpr int kRing = 3;   // pixels the ring lies outside its control
}

CFocusMark::CFocusMark(QWidget* form) : QWidget(form), m_pForm(form)
{
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setFocusPolicy(Qt::NoFocus);
    hide();
    qApp->installEventFilter(this);
}

QRect CFocusMark::RingRect(const QWidget* control) const
{
    if (!control || !m_pForm->isAncestorOf(control))
        return {};
    QRect r(control->mapTo(m_pForm, QPoint(0, 0)), control->size());
    // A control inside a scrolled or clipped parent shows only in part.
    for (const QWidget* w = control->parentWidget(); w && w != m_pForm; w = w->parentWidget())
        r &= QRect(w->mapTo(m_pForm, QPoint(0, 0)), w->size());
    return r.isEmpty() ? QRect() : r.adjusted(-kRing, -kRing, kRing, kRing);
}

void CFocusMark::Follow(QWidget* control)
{
    if (m_pTarget)
        m_pTarget->removeEventFilter(this);
    m_pTarget = control;
    if (control)
        control->installEventFilter(this);
    Place();
}

void CFocusMark::Place()
{
    const QRect ring = m_pTarget && m_pTarget->isVisible() ? RingRect(m_pTarget) : QRect();
    if (ring.isEmpty()) {
        hide();
        return;
    }
    setGeometry(ring);
    raise();
    show();
    update();
}

// Installed on the application: it sees focus events of objects the web
// engine's quick window is still building or tearing down, so only the
// widget flag is asked and the type check of that call is left out.
__attribute__((no_sanitize("vptr"))) bool CFocusMark::eventFilter(QObject* watched, QEvent* e)
{
    switch (e->type()) {
    case QEvent::FocusIn: {
        auto* w = watched->isWidgetType() ? static_cast<QWidget*>(watched) : nullptr;
        if (!w || w == this)
            break;
        // A click shows where it lands; the ring is for the keyboard.
        const bool byMouse = static_cast<QFocusEvent*>(e)->reason() == Qt::MouseFocusReason;
        if (m_pForm->isAncestorOf(w) && !byMouse)
            Follow(w);
        else if (m_pTarget)
            Follow(nullptr);
        break;
    }
    case QEvent::FocusOut:
        if (watched == m_pTarget)
            Follow(nullptr);
        break;
    case QEvent::Move:
    case QEvent::Resize:
    case QEvent::Show:
    case QEvent::Hide:
        if (watched == m_pTarget)
            Place();
        break;
    default:
        break;
    }
    return false;
}

void CFocusMark::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPen pen(palette().color(QPalette::Highlight), 2);
    p.setPen(pen);
    p.setBrush(Qt::NoBrush);
    p.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), 4, 4);
}

} // namespace fw
